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
};

} // namespace vesk::platform
