#pragma once

#include "platform/desktop_picture.h"

namespace vesk::platform {

// Answers the picture a test set; none at first.
class HeadlessDesktopPicture final : public DesktopPicture {
public:
    [[nodiscard]] Picture current() override {
        ++_reads;
        return _picture;
    }
    void setPicture(Picture picture) { _picture = std::move(picture); }
    [[nodiscard]] int readCount() const { return _reads; }

private:
    Picture _picture;
    int _reads = 0;
};

} // namespace vesk::platform
