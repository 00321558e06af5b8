#pragma once

#include "engine/change_notifier.h"

#include <vector>

namespace vesk::host {

// The five rolling input levels (0 to 1, oldest first) that the level bars draw. Every
// write keeps exactly five entries.
class MicLevelModel final : public engine::ChangeNotifier {
public:
    static constexpr int count = 5;

    MicLevelModel() : _levels(count, 0.0) {}

    [[nodiscard]] const std::vector<double>& levels() const { return _levels; }
    // Five zeros.
    void reset();
    // Drops the oldest entry and appends the level; a falling level sinks by at most 28 %
    // of the newest entry per sample, a rising one is taken at once.
    void push(double level);

private:
    std::vector<double> _levels;
};

} // namespace vesk::host
