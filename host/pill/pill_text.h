#pragma once

#include <QString>

namespace vesk::host {

// The pill's texts as the layout measures and words them; no widget needed.
namespace pill_text {

// Width of the text in the pill's face at that size and weight, rounded up.
[[nodiscard]] double width(const QString& text, double size, int weight);
[[nodiscard]] QString formatWords(qint64 words);
[[nodiscard]] QString formatSaved(qint64 seconds);
[[nodiscard]] QString handsFreeHint(const QString& hotkeyLabel);

} // namespace pill_text

} // namespace vesk::host
