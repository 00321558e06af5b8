#pragma once

#include "platform/login_items.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::platform {

// Launch at login as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/veskvoice.desktop.
class XdgAutostart final : public LoginItems {
public:
    // Empty `executable`: the command in $VESK_LAUNCHER (an Exec value, set by scripts/launch),
    // else this program. Empty `configHome`: $XDG_CONFIG_HOME, else ~/.config, looked up at each call.
    explicit XdgAutostart(QString executable = {}, QString configHome = {});

    [[nodiscard]] bool isEnabled() override;
    [[nodiscard]] std::optional<LoginItemError> enable() override;
    [[nodiscard]] std::optional<LoginItemError> disable() override;

    [[nodiscard]] QString filePath() const;
    // The program and arguments of the entry's Exec key; nothing without a readable entry.
    [[nodiscard]] std::optional<QStringList> command() const;

private:
    QString _executable;
    QString _configHome;
};

// An Exec value for the arguments: quoted and escaped as desktop entries require, with
// "%" doubled so that no argument reads as a field code.
[[nodiscard]] QString desktopExecValue(const QStringList& arguments);
// The arguments of an Exec value as written in the file; nothing when its quoting is broken.
[[nodiscard]] std::optional<QStringList> parseDesktopExec(const QString& value);

} // namespace vesk::platform
