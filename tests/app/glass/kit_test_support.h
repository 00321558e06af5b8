#pragma once

#include "app/config/theme/vesk_theme.h"
#include "engine/fake_scheduler.h"
#include "engine/ticker.h"
#include "support/widget_events.h"

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace vesk::test {

using namespace std::chrono_literals;

// A test of the kit's controls: the fake clock, and a themed window to put controls in.
class KitTest : public ::testing::Test {
protected:
    engine::FakeScheduler clock;
    std::unique_ptr<QWidget> window{new QWidget};

    KitTest() {
        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(640, 480);
        _layout = new QVBoxLayout(window.get());
        _layout->setContentsMargins(40, 40, 40, 40);
    }

    // Puts the control into the shown window, where its glass layer lives.
    template <class W>
    W* place(W* control, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
        _layout->addWidget(control, 0, alignment);
        window->show();
        control->show(); // added to a shown window, it would show only on the next turn of the event loop
        _layout->activate();
        return control;
    }

    [[nodiscard]] QImage shot() const {
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        window->render(&image);
        return image;
    }

    void advance(std::chrono::milliseconds ms) { clock.advance(ms); }
    // Past `ms` and the frame that lands on or after it, so an animation of that length has ended.
    void runFor(std::chrono::milliseconds ms) { clock.advance(ms + engine::AnimationTicker::kFrameInterval); }

private:
    QVBoxLayout* _layout;
};

} // namespace vesk::test
