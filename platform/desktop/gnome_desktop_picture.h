#pragma once

#include "platform/desktop_picture.h"

namespace vesk::platform {

// GNOME's background settings through GSettings: `picture-uri`, or `picture-uri-dark` while
// the interface's `color-scheme` is 'prefer-dark'. Read directly rather than through the
// settings portal, which may not have answered yet when the intro starts. A slideshow XML
// gives its static frames; other desktops, a missing schema, `picture-options` 'none' and
// URIs that are not local files give none.
class GnomeDesktopPicture final : public DesktopPicture {
public:
    [[nodiscard]] Picture current() override;

    // The frames a GNOME slideshow file names, resolved against its folder, in order.
    [[nodiscard]] static QStringList slideshowFrames(const QString& xmlPath);
    // GNOME's interface `color-scheme` is 'prefer-dark'; false without the schema. Other GTK
    // desktops install the schema too, and their portal answers from it.
    [[nodiscard]] static bool prefersDark();
};

// The desktops that keep their background in GSettings much as GNOME does: MATE's
// `org.mate.background` `picture-filename` (a path) and Cinnamon's
// `org.cinnamon.desktop.background` `picture-uri`; `picture-options` 'none' shows none.
class GSettingsDesktopPicture final : public DesktopPicture {
public:
    struct Source {
        const char* schema;
        const char* key;
        bool keyIsUri;
    };
    static constexpr Source mate{"org.mate.background", "picture-filename", false};
    static constexpr Source cinnamon{"org.cinnamon.desktop.background", "picture-uri", true};

    explicit GSettingsDesktopPicture(Source source) : _source(source) {}
    [[nodiscard]] Picture current() override;

private:
    Source _source;
};

} // namespace vesk::platform
