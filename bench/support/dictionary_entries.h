#pragma once

#include "app/models/dictionary_model.h"

namespace vesk::bench {

// The benchmarks' n-th dictionary entry: every fifth a replacement, every eleventh starred.
inline DictionaryModel dictionaryEntry(int n, const QString& userId, const DateTime& createdAt) {
    DictionaryModel entry;
    entry.word = QStringLiteral("term%1 %2").arg(n).arg(QChar(u'a' + n % 26));
    entry.isReplacement = n % 5 == 0;
    if (entry.isReplacement) entry.replacement = QStringLiteral("Replacement %1").arg(n);
    entry.isStarred = n % 11 == 0;
    entry.userId = userId;
    entry.createdAt = createdAt;
    return entry;
}

} // namespace vesk::bench
