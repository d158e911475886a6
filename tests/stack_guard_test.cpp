// The stack-overrun policy: the host's answer decides between a catchable
// exception (SIGABRT here, with the code recorded) and ending the process
// with status 0xC0000409.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "standins/host_libraries.h"
#include "platform/heap.h"
#include "platform/platform.h"

namespace {

void exitWithRecordedCode(int) {
  _exit(DibPlatformLastException() == STATUS_STACK_BUFFER_OVERRUN ? 42 : 43);
}

TEST(StackGuardDeathTest, HostChoosesTheException) {
  EXPECT_EXIT(
      {
        QuessaSetSboAnswer(1);
        std::signal(SIGABRT, exitWithRecordedCode);
        dibfilter::reportStackOverrun();
      },
      testing::ExitedWithCode(42), "");
  EXPECT_EXIT(
      {
        QuessaSetSboAnswer(7);
        dibfilter::reportStackOverrun();
      },
      testing::KilledBySignal(SIGABRT), "");
}

TEST(StackGuardDeathTest, HostChoosesTheEnd) {
  // The low 8 bits of 0xC0000409 reach a waiting parent.
  EXPECT_EXIT(
      {
        QuessaSetSboAnswer(0);
        dibfilter::reportStackOverrun();
      },
      testing::ExitedWithCode(0x09), "");
}

}  // namespace
