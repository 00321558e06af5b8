/*
 * Trims, counts and capitalises text for the intro. The two trims differ in what they take for
 * blank; the other two functions step by grapheme clusters, so a letter with combining marks stays
 * in one piece.
 */
#include "host/voice_intro/intro_text.h"

#include <QTextBoundaryFinder>

namespace vesk::host {

QString trimSpacesAndTabs(const QString& text) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text[from])) ++from;
    while (to > from && isBlank(text[to - 1])) --to;
    // For text that is blank throughout, both ends meet and the result is empty.
    return text.mid(from, to - from);
}

QString trimSeparatorsAndTabs(const QString& text) {
    // The category also covers spaces such as the no-break space, which trimSpacesAndTabs() keeps.
    const auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text[from])) ++from;
    while (to > from && isBlank(text[to - 1])) --to;
    return text.mid(from, to - from);
}

qint64 graphemeClusters(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() >= 0) ++count;
    return count;
}

QString upperFirst(const QString& text) {
    if (text.isEmpty()) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // If no boundary is found, the whole text counts as the first character.
    const qsizetype cut = end < 0 ? text.size() : end;
    return text.left(cut).toUpper() + text.mid(cut);
}

} // namespace vesk::host
