#pragma once

#include "engine/words.h"
#include "host/pill/status_hud_model.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace vesk::host {

// One notice for the pill: what DictationOverlayController::showNotice takes.
struct Notice {
    NoticeKind kind = NoticeKind::Info;
    QString title;
    QString message;
    std::optional<QString> symbol;
    NoticeStyle style = NoticeStyle::Standard;
    // A label shows only together with its action.
    std::optional<QString> actionLabel;
    std::function<void()> action;
    std::optional<QString> secondaryActionLabel;
    std::function<void()> secondaryAction;
    std::chrono::milliseconds duration{0};
    // Honoured only for the kinds Error and Warning.
    bool playSound = false;

    // What the pill shows of it under that identity: labels only of actions it has.
    [[nodiscard]] PillNotice shown(qint64 id) const;
};

// Longest title and standard-card message a notice shows; longer texts (provider errors,
// the library's messages) are cut with an ellipsis.
inline constexpr int kNoticeTitleLimit = 80;
inline constexpr int kNoticeMessageLimit = 240;

// `text` cut to at most `limit` characters at a character boundary, ending in "…" when cut.
[[nodiscard]] QString readableNoticeText(const QString& text, int limit);

using engine::countWords;

// How long a transcript notice stays: 0.3 s a word plus 4 s, within 8…20 s.
[[nodiscard]] std::chrono::milliseconds transcriptNoticeDuration(const QString& text);

} // namespace vesk::host
