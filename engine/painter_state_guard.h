#pragma once

#include <QPainter>

namespace vesk::engine {

// Saves a painter's state for a scope and restores it when the scope ends, however it ends.
class PainterStateGuard {
public:
    explicit PainterStateGuard(QPainter& painter) : _painter(painter) { _painter.save(); }
    ~PainterStateGuard() { _painter.restore(); }
    PainterStateGuard(const PainterStateGuard&) = delete;
    PainterStateGuard& operator=(const PainterStateGuard&) = delete;

private:
    QPainter& _painter;
};

} // namespace vesk::engine
