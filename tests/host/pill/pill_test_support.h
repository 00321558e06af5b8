#pragma once

// The pill's view on the fake clock, over models a test sets, and reference images to hold
// its renders against.
#include "engine/fake_scheduler.h"
#include "engine/ticker.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/pill/mic_level_model.h"
#include "host/pill/pill_hud_view.h"
#include "host/pill/status_hud_model.h"
#include "support/reference_image.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vesk::test {

inline QString pillSymbols() { return qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/icons"); }

// A stand-in application icon: a blue rounded square with a white bar.
inline QIcon editorIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 110, 220));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(18, 28, 28, 8), 4, 4);
    p.end();
    return QIcon(pixmap);
}

struct PillRig {
    engine::FakeScheduler clock;
    engine::AnimationTicker ticker{&clock};
    host::StatusHUDModel model;
    host::MicLevelModel mic;
    std::unique_ptr<host::PillHUDView> view;

    PillRig() { model.setAppIcon(QIcon()); }

    // The view over the model as it stands, settled.
    host::PillHUDView& make(bool dark = false) {
        view = std::make_unique<host::PillHUDView>(model, mic, pillSymbols(), clock, &ticker);
        view->resize(host::DictationOverlayController::panelSize);
        view->setDark(dark);
        clock.runUntilIdle();
        return *view;
    }
    // Runs the posted model changes and moves time on.
    void advance(std::chrono::milliseconds by) {
        clock.runUntilIdle();
        clock.advance(by);
    }
};

// The pill's reference renders, in references/ beside these tests.
inline ::testing::AssertionResult matchesReference(const QImage& rendered, const QString& name) {
    return matchesReferenceImage(rendered, QStringLiteral("host/pill/references/") + name);
}

} // namespace vesk::test
