/*
 * Turns a notice into the form the pill's model holds, and works out where a long text is cut and
 * how long a transcript stays.
 */
#include "host/dictation/notice.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vesk::host {

PillNotice Notice::shown(qint64 id) const {
    PillNotice n;
    n.kind = kind;
    n.symbol = symbol;
    n.style = style;
    n.title = title;
    n.message = message;
    n.actionLabel = action ? actionLabel : std::nullopt;
    n.secondaryActionLabel = secondaryAction ? secondaryActionLabel : std::nullopt;
    n.id = id;
    return n;
}

QString readableNoticeText(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    // Cut before the grapheme that would cross the limit, leaving room for the ellipsis.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    // Boundaries and limit both count UTF-16 units. With limit 5, "abcdefg" is cut at 4 and
    // becomes "abcd…", five units in all.
    for (qsizetype next = graphemes.toNextBoundary(); next != -1 && next <= limit - 1;
         next = graphemes.toNextBoundary())
        cut = next;
    return text.left(cut).trimmed() + QChar(0x2026);
}

std::chrono::milliseconds transcriptNoticeDuration(const QString& text) {
    // 10 words give 7000 ms, raised to 8000; 20 give 10000; 60 give 22000, held at 20000.
    const qint64 ms = qint64(countWords(text)) * 300 + 4000;
    return std::chrono::milliseconds(std::clamp<qint64>(ms, 8000, 20000));
}

} // namespace vesk::host
