#pragma once

#include "platform/desktop/gnome_desktop_picture.h"

namespace vesk::platform {

// KDE Plasma's picture: the `Image` of the desktop containment's org.kde.image wallpaper in
// plasma-org.kde.plasma.desktop-appletsrc (the first screen's containment first), a file URL, a
// path or a wallpaper package's folder; dark when kdeglobals names a dark colour scheme.
class KdeDesktopPicture final : public DesktopPicture {
public:
    [[nodiscard]] Picture current() override;
    // The largest picture a wallpaper package holds under contents/images, named "<w>x<h>.<ext>".
    [[nodiscard]] static QString packageImage(const QString& folder);
};

// Xfce's picture: the first monitor's `last-image` of workspace 0 of screen 0 in the
// xfce4-desktop channel's file; `image-style` 0 shows none.
class XfceDesktopPicture final : public DesktopPicture {
public:
    [[nodiscard]] Picture current() override;
};

// The picture of the desktop this session runs, chosen by XDG_CURRENT_DESKTOP: GNOME (and
// Unity, Budgie), KDE Plasma, Xfce, MATE or Cinnamon; any other desktop has none.
class SessionDesktopPicture final : public DesktopPicture {
public:
    [[nodiscard]] Picture current() override;

private:
    GnomeDesktopPicture _gnome;
    KdeDesktopPicture _kde;
    XfceDesktopPicture _xfce;
    GSettingsDesktopPicture _mate{GSettingsDesktopPicture::mate};
    GSettingsDesktopPicture _cinnamon{GSettingsDesktopPicture::cinnamon};
};

} // namespace vesk::platform
