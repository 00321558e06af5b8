#pragma once

#include <QString>

namespace vesk::host {

// What one veskvoice:// link asks the host to do.
struct UrlRoute {
    enum class Action {
        Ignore,         // not a veskvoice link, or text that is not a URL: no log line
        BringForward,   // dashboard, callback, reset-password: window to the front, then onDeepLink
        ChangeLanguage, // change-language: changeLanguage with `code`, when there is one
        CheckUpdates,   // check-updates: checkUpdates
        Unknown,        // any other route, the empty one included
    };
    Action action = Action::Ignore;
    QString route;
    QString code; // ChangeLanguage only; empty when the link carries no usable code
};

[[nodiscard]] UrlRoute routeUrl(const QString& text);

// The link as log lines may show it: its scheme and host only ("veskvoice://callback"), since user
// information, path, query and fragment can carry a password or a sign-in code.
[[nodiscard]] QString redactedUrl(const QString& text);

} // namespace vesk::host
