#pragma once

#include "host/glass/painted_accessible.h"
#include "host/pill/status_hud_model.h"

namespace vesk::host {

class PillHUDView;

// The pill as a screen reader meets it: while a notice is up an alert named by its texts as
// sentences ("Dictation failed. …"), while it records or transcribes a notification saying so,
// else a group; its painted buttons are push buttons it can press. The pill never takes the
// focus, so nothing here is focusable.
class PillAccessible final : public PaintedPartsAccessible {
public:
    explicit PillAccessible(PillHUDView* view);

    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    [[nodiscard]] QString text(QAccessible::Text t) const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;
    [[nodiscard]] QAccessibleInterface* focusChild() const override { return nullptr; }

    // Installs the factory that gives the pill's view this interface.
    static void install();
    // Recording, hands-free and transcribing: the states a reader is told of as they begin.
    [[nodiscard]] static bool spokenPhase(PillPhase phase);
    // `next` after `said`: a new sentence unless `said` ends one or `inline_` (a key cap).
    [[nodiscard]] static QString joinedAsSentences(const QString& said, const QString& next, bool inline_);

private:
    [[nodiscard]] PillHUDView* view() const;
    [[nodiscard]] QStringList partKeys() const override;
};

} // namespace vesk::host
