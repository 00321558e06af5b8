#pragma once

#include "host/glass/painted_accessible.h"

#include <QAccessibleWidget>
#include <QString>

namespace vesk::host {

class VoiceIntroView;

// The intro screen as a screen reader meets it: its controls, then the texts the view paints
// itself (tagline, the Return hint, every caption) as static texts, a new caption announced as
// it comes.
class IntroAccessible final : public QAccessibleWidget {
public:
    explicit IntroAccessible(VoiceIntroView* view);

    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;

    static void install();
    // Tells a screen reader the painted text under `key` has just come.
    static void announce(VoiceIntroView* view, const QString& key);

private:
    [[nodiscard]] VoiceIntroView* view() const;
    [[nodiscard]] QStringList keys() const;
    // The view's widgets a reader meets: Get Started only while it is offered.
    [[nodiscard]] QList<QAccessibleInterface*> widgets() const;

    mutable PaintedParts _texts;
};

} // namespace vesk::host
