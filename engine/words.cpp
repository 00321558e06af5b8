/*
 * Counts a word at each step from white space, or the start, into other characters.
 */
#include "engine/words.h"

namespace vesk::engine {

int countWords(QStringView text) {
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

} // namespace vesk::engine
