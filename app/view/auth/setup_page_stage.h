#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace vesk::engine {
class SubtreePicture;
}

namespace vesk {

class SetupShell;

// The setup pages' stage. While pages slide, each is a kept picture drawn where it stands, its
// real widgets out of sight (still shown: they keep running and the focus), so a frame of the
// slide is two opaque copies (each page pictured over the ground) instead of two whole pages
// painted, and the screen beneath is not painted at all.
class SetupPageStage final : public QWidget {
public:
    // The screen's ground, beneath every page.
    static constexpr QRgb kGround = 0xFFFAF9F6;

    explicit SetupPageStage(QWidget* parent);
    ~SetupPageStage() override;

    struct Placed {
        QWidget* page;
        int x;
    };
    // The pages drawn as pictures at their x; none: the real pages stand in place.
    void place(const std::vector<Placed>& placed);
    // Takes the pictures now, as the slide begins, at the ratio the page at rest was last painted
    // at (the stage itself is not painted beneath it), else the stage's.
    void takePictures();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static const SetupShell* shellOf(QWidget* page);

    struct Shown {
        QPointer<QWidget> page;
        int x;
        std::unique_ptr<engine::SubtreePicture> picture;
    };
    std::vector<Shown> _shown;
    double _ratio = 0;
};

} // namespace vesk
