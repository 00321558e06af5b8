#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace vesk::engine {

// Whether the desktop asks for fewer animations. $VESK_REDUCE_MOTION ("1" or "0") decides when
// set; otherwise the desktop's setting as the settings portal reports it on the session bus
// (the appearance "reduced-motion", else GNOME's "enable-animations"), followed while it
// changes; without an answer, no.
class MotionPreference : public QObject {
    Q_OBJECT
public:
    // Asks the portal on the bus at `busAddress` (empty: the session bus) at once, without waiting.
    explicit MotionPreference(const QString& busAddress = {}, QObject* parent = nullptr);
    ~MotionPreference() override;

    [[nodiscard]] bool reduceMotion() const;
    // What the desktop said, if it answered.
    [[nodiscard]] std::optional<bool> desktopSetting() const;

    // The one of the process, made on first use.
    [[nodiscard]] static MotionPreference& instance();

signals:
    // The desktop's answer arrived or changed.
    void changed();

private:
    struct Private;
    std::unique_ptr<Private> _d;
};

} // namespace vesk::engine
