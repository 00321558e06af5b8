#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPoint>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace vesk::test {

// Holds a render against the PNG `referenceName` (under tests/, without ".png"): the same
// size, and at most `allowedPixels` pixels with a channel off by more than `step`. By default
// one pixel in 500 (at least 4) off by more than a small step, since rasterising text may move
// an edge. VESK_UPDATE_REFERENCES=1 writes the references instead of comparing.
inline ::testing::AssertionResult matchesReferenceImage(const QImage& rendered, const QString& referenceName,
                                                        int step = 24, qint64 allowedPixels = -1) {
    const QImage image = rendered.convertToFormat(QImage::Format_ARGB32);
    const QString path =
        qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/tests/") + referenceName + QStringLiteral(".png");
    const QString name = QFileInfo(path).completeBaseName();
    if (qEnvironmentVariableIntValue("VESK_UPDATE_REFERENCES") == 1) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG", 0)) return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
    QImage reference(path);
    if (reference.isNull())
        return ::testing::AssertionFailure()
               << "no reference " << path.toStdString() << " (VESK_UPDATE_REFERENCES=1 writes it)";
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    if (reference.size() != image.size())
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << image.width() << "x" << image.height() << ", reference "
               << reference.width() << "x" << reference.height();
    qint64 off = 0;
    int worst = 0;
    QPoint where;
    for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                    std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
            if (d > worst) {
                worst = d;
                where = QPoint(x, y);
            }
            if (d > step) ++off;
        }
    }
    const qint64 allowed =
        allowedPixels >= 0 ? allowedPixels : std::max<qint64>(4, qint64(image.width()) * image.height() / 500);
    if (off > allowed) {
        const QString failed = QDir::temp().filePath(name + QStringLiteral(".actual.png"));
        image.save(failed);
        return ::testing::AssertionFailure()
               << name.toStdString() << ": " << off << " pixels differ (worst " << worst << " at " << where.x() << ", "
               << where.y() << "), the render is in " << failed.toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace vesk::test
