/*
 * Runs the coroutine that consumes the debug start step and expects no value.
 */
#include "app/utils/onboarding_debug.h"
#include "support/run_task.h"

#include <QCoroTask>

#include <gtest/gtest.h>

TEST(OnboardingDebugTest, NeverGivesAStartStep) {
    EXPECT_EQ(vesk::test::runTask(vesk::OnboardingDebug::consumeStartStep()), std::nullopt);
}
