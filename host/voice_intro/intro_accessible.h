#pragma once

#include "host/glass/painted_accessible.h"

#include <QAccessibleWidget>
#include <QString>

namespace vesk::host {

class VoiceIntroView;

// The intro screen as a screen reader meets it: its controls, then the texts the view paints
// itself (tagline, the Return hint, every caption) as static texts, a new caption announced as
// it comes.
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
};

} // namespace vesk::host
