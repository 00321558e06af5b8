/*
 * Checks that a soft assert stays silent when its condition holds, and otherwise logs the place
 * and runs the fallback.
 */
#include "engine/soft_assert.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Set on the assert's own source line, so it matches the logged number.
int failLine = 0;

int halfOf(int even) {
    // clang-format off
    failLine = __LINE__; VESK_SOFT_ASSERT(even % 2 == 0, return -1);
    // clang-format on
    return even / 2;
}

} // namespace

TEST(SoftAssert, AHeldConditionIsSilentAndABrokenOneIsLoggedWhereItIsAndTakesTheFallback) {
    LogCapture logs;
    EXPECT_EQ(halfOf(8), 4);
    EXPECT_EQ(halfOf(7), -1);
    EXPECT_EQ(logs.take(),
              "[SoftAssert] even % 2 == 0 failed at soft_assert_test.cpp:" + std::to_string(failLine) + "\n");
}
