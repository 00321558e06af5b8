#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <optional>

namespace vesk::engine {

class ReduceMotion;

// Whether the desktop asks for fewer animations. $VESK_REDUCE_MOTION ("1" or "0") decides when
// set; otherwise the desktop's setting as the host's `ReduceMotion` plug-in reports it, followed
// while it changes; without one or without an answer, no.
class MotionPreference : public QObject {
    Q_OBJECT
public:
    explicit MotionPreference(std::shared_ptr<ReduceMotion> desktop = nullptr, QObject* parent = nullptr);
    ~MotionPreference() override;

    // Follows this source of the desktop's setting from now on.
    void follow(std::shared_ptr<ReduceMotion> desktop);

    [[nodiscard]] bool reduceMotion() const;
    // What the desktop said, if it answered.
    [[nodiscard]] std::optional<bool> desktopSetting() const;

    // The one of the process, made on first use; it follows what the host hands it.
    [[nodiscard]] static MotionPreference& instance();

signals:
    // The desktop's answer arrived or changed.
    void changed();

private:
    std::shared_ptr<ReduceMotion> _desktop;
    QMetaObject::Connection _following;
};

} // namespace vesk::engine
