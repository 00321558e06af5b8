#pragma once

#include <QStringList>

namespace vesk::platform {

// The picture the desktop shows behind the windows.
class DesktopPicture {
public:
    struct Picture {
        // Local files: one for a still picture, a slideshow's frames in order; none when the
        // desktop shows no local picture.
        QStringList frames;
        // The desktop asks for a dark appearance (its own setting, read with the picture).
        bool dark = false;
        bool operator==(const Picture&) const = default;
    };

    virtual ~DesktopPicture() = default;
    // Read anew at every call; never fails.
    [[nodiscard]] virtual Picture current() = 0;
};

} // namespace vesk::platform
