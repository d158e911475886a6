/* Prints the build date and time the library reports (information queries
 * DIBF_QUERY_BUILD_DATE and DIBF_QUERY_BUILD_TIME), one line each, so that a
 * build made with SOURCE_DATE_EPOCH can be checked against it. */
#include <stdio.h>

#include <dibfilter/dibfilter.h>

int main(void) {
  char date[DIBF_QUERY_BUILD_DATE_BYTES + 1] = {0};
  char time[DIBF_QUERY_BUILD_TIME_BYTES + 1] = {0};
  if (VwGetInfo(date, DIBF_QUERY_BUILD_DATE) != 1 || VwGetInfo(time, DIBF_QUERY_BUILD_TIME) != 1) {
    fprintf(stderr, "build_date: the library does not answer queries %d and %d\n",
            DIBF_QUERY_BUILD_DATE, DIBF_QUERY_BUILD_TIME);
    return 1;
  }
  printf("%s\n%s\n", date, time);
  return 0;
}
