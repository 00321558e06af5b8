#pragma once

#include "platform/pasteboard.h"

#include <QStringList>

#include <optional>

namespace vesk::platform {

// A clipboard in memory that other "programs" use through the calls below.
class HeadlessPasteboard final : public Pasteboard {
public:
    [[nodiscard]] qint64 changeCount() override { return _count; }
    void writeText(const QString& text) override;
    [[nodiscard]] std::shared_ptr<ClipboardOffer> offerText(const QString& text) override;

    // A program pastes: it gets the text, written or offered (an offer counts as read);
    // nothing from an empty clipboard.
    std::optional<QString> readAsProgram();
    // A program asks only which formats there are: no read.
    [[nodiscard]] QStringList probeFormats() const;
    // Another program takes the clipboard with its own text.
    void takeByOtherProgram(const QString& text) { writeText(text); }

    // The plain text written; nothing while an offer (or nothing) is on the clipboard.
    [[nodiscard]] std::optional<QString> plainText() const { return _plain; }
    [[nodiscard]] bool holdsOffer() const { return _offer != nullptr; }
    // Offers then cannot be placed, as when the clipboard refuses the selection.
    void setOffersFail(bool fail) { _offersFail = fail; }

private:
    qint64 _count = 0;
    std::optional<QString> _plain;
    std::shared_ptr<ClipboardOffer> _offer;
    bool _offersFail = false;
};

} // namespace vesk::platform
