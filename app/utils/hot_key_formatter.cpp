/*
 * Maps an internal key name to the text shown for it. The name is lowered, looked up in a fixed
 * table and, when the table has no entry, shown in upper case, so a new key works without a change
 * here and needs an entry only for a nicer label.
 */
#include "app/utils/hot_key_formatter.h"

#include <QHash>

namespace vesk {

QString HotKeyFormatter::format(const QString& keyName) {
    // Built on the first call and only read afterwards. The keys must be written in lower case,
    // since the lookup uses the lowered name and would never find one with a capital.
    static const QHash<QString, QString> labels{
        {QStringLiteral("fn"), QStringLiteral("Fn / Globe")},
        {QStringLiteral("cmd_left"), QStringLiteral("Super Left")},
        {QStringLiteral("cmd_right"), QStringLiteral("Super Right")},
        {QStringLiteral("alt_left"), QStringLiteral("Alt Left")},
        {QStringLiteral("alt_right"), QStringLiteral("Alt Right")},
        {QStringLiteral("ctrl_left"), QStringLiteral("Ctrl Left")},
        {QStringLiteral("ctrl_right"), QStringLiteral("Ctrl Right")},
        {QStringLiteral("shift_left"), QStringLiteral("Shift Left")},
        {QStringLiteral("shift_right"), QStringLiteral("Shift Right")},
        {QStringLiteral("caps_lock"), QStringLiteral("Caps Lock")},
        {QStringLiteral("escape"), QStringLiteral("Esc")},
        {QStringLiteral("up"), QStringLiteral("↑ Up")},
        {QStringLiteral("down"), QStringLiteral("↓ Down")},
        {QStringLiteral("left"), QStringLiteral("← Left")},
        {QStringLiteral("right"), QStringLiteral("→ Right")},
        {QStringLiteral("delete"), QStringLiteral("Delete")},
        {QStringLiteral("backspace"), QStringLiteral("Backspace")},
        {QStringLiteral("insert"), QStringLiteral("Insert")},
        {QStringLiteral("home"), QStringLiteral("Home")},
        {QStringLiteral("end"), QStringLiteral("End")},
        {QStringLiteral("page_up"), QStringLiteral("Page Up")},
        {QStringLiteral("page_down"), QStringLiteral("Page Down")},
        {QStringLiteral("tab"), QStringLiteral("Tab")},
        {QStringLiteral("mute"), QStringLiteral("Mute")},
        {QStringLiteral("volume_up"), QStringLiteral("Vol Up")},
        {QStringLiteral("volume_down"), QStringLiteral("Vol Down")},
        {QStringLiteral("mic"), QStringLiteral("Mic Key")},
        {QStringLiteral("cmd"), QStringLiteral("Super")},
        {QStringLiteral("meta"), QStringLiteral("Super")},
        {QStringLiteral("alt"), QStringLiteral("Alt")},
        {QStringLiteral("ctrl"), QStringLiteral("Control")},
        {QStringLiteral("shift"), QStringLiteral("Shift")},
        {QStringLiteral("space"), QStringLiteral("Space")},
    };
    // Without this check an empty name would miss the table and come out as an empty label.
    if (keyName.isEmpty()) return QStringLiteral("SET");
    const QString name = keyName.toLower();
    // The fallback changes case only, so underscores stay: an unlisted name like media_play shows
    // as MEDIA_PLAY.
    return labels.value(name, name.toUpper());
}

} // namespace vesk
