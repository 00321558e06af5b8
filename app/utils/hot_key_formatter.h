#pragma once

#include <QString>

namespace vesk {

// The dictation key's label on the pill and the screens, in the words printed on PC keyboards.
class HotKeyFormatter {
public:
    // "SET" for the empty name; a name outside the table in upper case ("f5" gives "F5").
    [[nodiscard]] static QString format(const QString& keyName);
};

} // namespace vesk
