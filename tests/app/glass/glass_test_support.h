#pragma once

#include <QDir>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesk::test {

// Compares a rendering with tests/app/glass/reference/<name>.png, each channel within `tolerance`.
// VESK_UPDATE_REFERENCES=1 writes the rendering there instead (check the pictures before committing).
inline void expectMatchesReference(const QImage& rendered, const QString& name, int tolerance = 3) {
    const QString dir = qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/tests/app/glass/reference");
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    const QImage actual = rendered.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariable("VESK_UPDATE_REFERENCES") == QLatin1String("1")) {
        QDir().mkpath(dir);
        ASSERT_TRUE(actual.save(path)) << path.toStdString();
        return;
    }
    const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull()) << "no reference " << path.toStdString() << "; VESK_UPDATE_REFERENCES=1 renders it";
    ASSERT_EQ(actual.size(), expected.size()) << name.toStdString();
    int worst = 0, wrong = 0;
    QPoint where;
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int d = std::max({std::abs(qAlpha(a[x]) - qAlpha(e[x])), std::abs(qRed(a[x]) - qRed(e[x])),
                                    std::abs(qGreen(a[x]) - qGreen(e[x])), std::abs(qBlue(a[x]) - qBlue(e[x]))});
            if (d > tolerance) ++wrong;
            if (d > worst) {
                worst = d;
                where = QPoint(x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << name.toStdString() << ": " << wrong << " pixels differ, by up to " << worst << " at ("
                        << where.x() << ", " << where.y() << ")";
}

} // namespace vesk::test
