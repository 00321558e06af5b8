#pragma once

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// The setup flow's start-page hook.
class OnboardingDebug {
public:
    // Always none: the setup flow starts at its first page.
    static QCoro::Task<std::optional<int>> consumeStartStep();
};

} // namespace vesk
