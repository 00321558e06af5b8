#pragma once

#include <QMetaObject>

#include <functional>
#include <optional>

class QObject;

namespace vesk::engine {

// The desktop's wish for fewer animations as the host reads it (the settings portal on Linux);
// `MotionPreference` follows it.
class ReduceMotion {
public:
    virtual ~ReduceMotion() = default;
    // What the desktop said, if it answered: true asks for less motion.
    [[nodiscard]] virtual std::optional<bool> desktopSetting() const = 0;
    // Calls `listener` on the UI thread after each change of the answer, while `context` lives.
    virtual QMetaObject::Connection onChange(QObject* context, std::function<void()> listener) = 0;
};

} // namespace vesk::engine
