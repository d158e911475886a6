// What a value of DIB_UPDATE_GOLDENS asks of the golden comparer: golden
// files are written only for a true value, never for "0" or an empty one,
// and a value that says neither is refused rather than guessed at.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/goldens.h"

namespace {

TEST(GoldenUpdate, WhatEachValueAsks) {
  const struct {
    const char* name;
    const char* value;
    std::optional<bool> want;
  } cases[] = {
      {"unset", nullptr, false},
      {"empty", "", false},
      {"0", "0", false},
      {"false", "false", false},
      {"no", "NO", false},
      {"off", "off", false},
      {"1", "1", true},
      {"true", "True", true},
      {"yes", "yes", true},
      {"on", "ON", true},
      {"2", "2", std::nullopt},
      {"a typo", "ture", std::nullopt},
      {"1 with a space", "1 ", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<bool> have = dibtest::goldenUpdateAsked(c.value);
    EXPECT_EQ(have, c.want) << c.name << ": have " << (have ? (*have ? "write" : "compare") : "refused")
                            << ", want " << (c.want ? (*c.want ? "write" : "compare") : "refused");
  }
}

}  // namespace
