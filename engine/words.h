#pragma once

#include <QStringView>

namespace vesk::engine {

// The words of a text: the non-empty pieces between runs of white space. The pill's notice
// timing and the statistics count them alike.
[[nodiscard]] int countWords(QStringView text);

} // namespace vesk::engine
