// The library's clipboard under the core application that tests and headless starts run.
#include "app/utils/clipboard_text.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

TEST(ClipboardTextTest, WithoutAGuiApplicationNothingIsTouched) {
    ASSERT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_FALSE(vesk::setClipboardText(QStringLiteral("a transcript")));
}
