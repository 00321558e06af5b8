#pragma once

// The pill's view on the fake clock, over models a test sets, and reference images to hold
// its renders against.
#include "engine/fake_scheduler.h"
#include "engine/ticker.h"
#include "host/overlay/dictation_overlay_controller.h"
#include "host/overlay/mic_level_model.h"
#include "host/overlay/pill_hud_view.h"
#include "host/overlay/status_hud_model.h"

#include <QDir>
#include <QFile>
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

// Where reference images live; VESK_UPDATE_REFERENCES=1 writes them instead of comparing.
inline QString referencePath(const QString& name) {
    return qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/tests/host/pill/references/") + name +
           QStringLiteral(".png");
}

// Holds `image` against the reference of that name: the same size, and no more than a few
// pixels off by more than a small step (font rasterising may move an edge).
inline ::testing::AssertionResult matchesReference(const QImage& rendered, const QString& name) {
    const QImage image = rendered.convertToFormat(QImage::Format_ARGB32);
    const QString path = referencePath(name);
    if (qEnvironmentVariableIntValue("VESK_UPDATE_REFERENCES") == 1) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG", 0)) return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
    QImage reference(path);
    if (reference.isNull())
        return ::testing::AssertionFailure() << "no reference " << path.toStdString()
                                             << " (VESK_UPDATE_REFERENCES=1 writes it)";
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    if (reference.size() != image.size())
        return ::testing::AssertionFailure() << name.toStdString() << ": size " << image.width() << "x"
                                             << image.height() << ", reference " << reference.width() << "x"
                                             << reference.height();
    constexpr int step = 24;
    qint64 off = 0;
    int worst = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                    std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
            worst = std::max(worst, d);
            if (d > step) ++off;
        }
    }
    const qint64 allowed = std::max<qint64>(4, qint64(image.width()) * image.height() / 500);
    if (off > allowed) {
        const QString failed = QDir::temp().filePath(name + QStringLiteral(".actual.png"));
        image.save(failed);
        return ::testing::AssertionFailure() << name.toStdString() << ": " << off << " pixels differ (worst "
                                             << worst << "), the render is in " << failed.toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace vesk::test
