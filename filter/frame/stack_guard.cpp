// The compiler's stack protector calls __stack_chk_fail when a guard value
// is found damaged. The filter's own handler applies the host's policy
// instead of the C library's.
#include "platform/heap.h"

extern "C" {

[[noreturn]]
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((visibility("hidden")))
#endif
void __stack_chk_fail(void) {
  dibfilter::reportStackOverrun();
}

}  // extern "C"
