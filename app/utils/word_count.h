#pragma once

#include <QStringView>

namespace vesk {

// The words of a text: the non-empty pieces between runs of white space.
[[nodiscard]] int countWords(QStringView text);

} // namespace vesk
