/*
 * The hook finishes at once with nothing, so no start step is forced.
 */
#include "app/utils/onboarding_debug.h"

#include <QCoroTask>

namespace vesk {

QCoro::Task<std::optional<int>> OnboardingDebug::consumeStartStep() { co_return std::nullopt; }

} // namespace vesk
