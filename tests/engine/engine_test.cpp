/*
 * Runs an Engine against a plain widget, a FakeScheduler and a test UI library loaded by path. One
 * test gives the host side a service, loads the library, then asks it over a method channel which
 * assets and arguments it was started with, so a single round trip shows that both ends are
 * connected. The other collects the error text of two starts that fail for different reasons.
 */
#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "support/log_capture.h"

#include <QCoroTask>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vesk::engine;

namespace {
const QString kTestLibrary = QStringLiteral(VESK_TEST_APP_LIBRARY);

struct Clipboard {
    virtual ~Clipboard() = default;
    virtual int id() const = 0;
};
struct HostClipboard : Clipboard {
    int id() const override { return 7; }
};
} // namespace

TEST(Engine, LoadsTheLibraryByPathAndConnectsBothEnds) {
    FakeScheduler clock;
    QWidget view;
    Engine engine(&view, EngineOptions{"/opt/assets", {"--flag"}, &clock});
    engine.plugins().provide<Clipboard>(std::make_shared<HostClipboard>());
    EXPECT_EQ(engine.context().plugins().find<Clipboard>()->id(), 7);

    LogCapture logs;
    ASSERT_TRUE(engine.loadLibrary(kTestLibrary));
    EXPECT_EQ(logs.take(), "Engine: starting the UI library libvesk_engine_test_app.so\n");
    EXPECT_TRUE(engine.isLibraryLoaded());
    EXPECT_NE(view.findChild<QLabel*>("testRootView"), nullptr);

    std::optional<MethodResult> answer;
    // The channel is a local of the coroutine and so outlives the suspension; the lambda has no
    // captures, which would belong to the closure and not to the frame.
    auto ask = [](Engine& e, std::optional<MethodResult>& out) -> QCoro::Task<void> {
        MethodChannel channel(e.messenger(), "test_app");
        auto answer = channel.invoke("whoami");
        out = co_await answer;
    };
    auto task = ask(engine, answer);
    clock.runUntilIdle();
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(stringArg(answer->value, "assets"), "/opt/assets");
    EXPECT_EQ(stringArg(answer->value, "args"), "--flag");

    QString error;
    EXPECT_FALSE(engine.loadLibrary(kTestLibrary, &error)) << "one library per engine";
}

TEST(Engine, ReportsWhyALibraryCannotStart) {
    FakeScheduler clock;
    QWidget view;
    QString error;
    LogCapture logs;
    EXPECT_FALSE(Engine(&view, EngineOptions{{}, {}, &clock}).loadLibrary("/nonexistent/libvesk_app.so", &error));
    EXPECT_FALSE(error.isEmpty());
    // error still holds the first failure's text here, so the exact comparison below also shows
    // that a later failure replaces it.
    EXPECT_FALSE(Engine(&view, EngineOptions{{}, {"--fail"}, &clock}).loadLibrary(kTestLibrary, &error));
    EXPECT_EQ(error, "its entry point returned 3");
    const std::string log = logs.take();
    EXPECT_NE(log.find("Engine: cannot start the UI library: "), std::string::npos);
}
