/*
 * Chooses the paste shortcut from what is known of the application in front. pasteShortcutFor
 * first asks it whether it is a terminal, then looks up its names in a short list to tell one kind
 * of terminal from another. Both name lists are built once, on first use, and hold lower-case
 * entries.
 */
#include "platform/paste_keystroke.h"

#include "platform/workspace.h"

#include <QStringList>

namespace vesk::platform {

bool isTerminalWindowClass(const QString& instanceName, const QString& windowClass) {
    // Lower-case names as the emulators set them in WM_CLASS (instance or class).
    static const QStringList terminals = {
        QStringLiteral("alacritty"),
        QStringLiteral("blackbox"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("contour"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("eterm"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("ghostty"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("guake"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("kgx"),
        QStringLiteral("kitty"),
        QStringLiteral("konsole"),
        QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("ptyxis"),
        QStringLiteral("qterminal"),
        QStringLiteral("rio"),
        QStringLiteral("roxterm"),
        QStringLiteral("rxvt"),
        QStringLiteral("sakura"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("tabby"),
        QStringLiteral("terminator"),
        QStringLiteral("terminology"),
        QStringLiteral("tilda"),
        QStringLiteral("tilix"),
        QStringLiteral("urxvt"),
        QStringLiteral("uxterm"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("x-terminal-emulator"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("xterm"),
        QStringLiteral("yakuake"),
    };
    // The match is on the whole name and is case-sensitive, so the input is lowered first: XTerm
    // is found, xterm-256color is not.
    return terminals.contains(instanceName.toLower()) || terminals.contains(windowClass.toLower());
}

PasteShortcut pasteShortcutFor(const std::optional<RunningApplication>& front) {
    // The empty case is tested first because front is dereferenced right after; with no
    // application in front the plain shortcut is used.
    if (!front || !front->isTerminal()) return PasteShortcut::CtrlV;
    static const QStringList xtermFamily = {
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("rxvt"),
        QStringLiteral("urxvt"), QStringLiteral("eterm"),
    };
    // Either name is enough, and the list matters only once isTerminal has said yes: class XTerm
    // then gives ShiftInsert, konsole gives CtrlShiftV.
    const bool family =
        xtermFamily.contains(front->instanceName.toLower()) || xtermFamily.contains(front->windowClass.toLower());
    return family ? PasteShortcut::ShiftInsert : PasteShortcut::CtrlShiftV;
}

} // namespace vesk::platform
