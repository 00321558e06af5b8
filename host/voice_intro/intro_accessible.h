#pragma once

#include "host/glass/painted_accessible.h"

#include <QAccessibleWidget>
#include <QString>

namespace vesk::host {

class VoiceIntroView;

// The intro screen as a screen reader meets it: its controls and the texts the view paints
// itself (tagline, the Return hint, every caption) as static texts, in reading order, a new
// caption announced as it comes.
class IntroAccessible final : public PaintedPartsAccessible {
public:
    explicit IntroAccessible(VoiceIntroView* view);

    static void install();
    // Tells a screen reader the painted text under `key` has just come.
    static void announce(VoiceIntroView* view, const QString& key);

private:
    [[nodiscard]] VoiceIntroView* view() const;
    [[nodiscard]] QStringList partKeys() const override;
    // The view's widgets a reader meets: Get Started only while it is offered.
    [[nodiscard]] QList<QAccessibleInterface*> widgets() const override;
    // The captions above the entry and the corner's Mute and Skip, as the eye meets them.
    [[nodiscard]] bool readsByPlace() const override { return true; }
};

} // namespace vesk::host
