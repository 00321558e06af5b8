#pragma once

#include "support/reference_image.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace vesk::test {

// Compares a rendering with tests/app/glass/reference/<name>.png, each channel within `tolerance`.
// VESK_UPDATE_REFERENCES=1 writes the rendering there instead (check the pictures before committing).
inline void expectMatchesReference(const QImage& rendered, const QString& name, int tolerance = 3) {
    EXPECT_TRUE(matchesReferenceImage(rendered, QStringLiteral("app/glass/reference/") + name, tolerance, 0));
}

} // namespace vesk::test
