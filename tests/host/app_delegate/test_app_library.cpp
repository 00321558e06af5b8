// A stand-in for the UI library with just what the host's start-up handshake needs: it
// answers the menu and file channels with log lines and shows the window when ready.
// VESK_TEST_LIBRARY_MODE=never-ready makes it a library that never reports ready.
#include "engine/async.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/window_manager.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

using namespace vesk::engine;

QString withoutQuery(const QString& text) {
    const auto cut = std::min(text.indexOf('?') < 0 ? text.size() : text.indexOf('?'),
                              text.indexOf('#') < 0 ? text.size() : text.indexOf('#'));
    return text.left(cut);
}

QString textOf(const EncodableValue& value) {
    const auto* s = value.getIf<std::string>();
    return s ? QString::fromStdString(*s) : QString();
}

class TestLibrary : public QObject {
public:
    explicit TestLibrary(EngineContext& context)
        : QObject(context.view()), _menu(context.messenger(), "menu_bar_navigation"),
          _files(context.messenger(), "file_transcription"), _intro(context.messenger(), "voice_onboarding"),
          _window(context.plugins().find<WindowManager>()) {}

    void start(bool reportReady) {
        logLine("[TestLibrary] Started");
        _menu.setMethodCallHandler([](const MethodCall& call, MethodResponder reply) {
            logLine("[MenuBarNavigation] Received: " + QString::fromStdString(call.method));
            if (call.method == "onDeepLink")
                logLine("Forwarded link from native: " + withoutQuery(textOf(call.arguments)));
            if (call.method == "changeLanguage") logLine("[TestLibrary] changeLanguage: " + textOf(call.arguments));
            reply.success();
        });
        _files.setMethodCallHandler([](const MethodCall& call, MethodResponder reply) {
            if (call.method == "transcribeFile")
                logLine("[TestLibrary] transcribeFile: "
                        + QString::fromStdString(stringArg(call.arguments, "filePath").value_or("")));
            reply.success();
        });
        if (!reportReady) return;
        if (!_window) {
            logLine("[TestLibrary] No window manager");
            return;
        }
        _window->ensureInitialized();
        const QSize size = appWindowSize(_window->screenSize());
        QPointer<TestLibrary> self(this);
        _window->waitUntilReadyToShow(WindowOptions{size, true, true, false, true}, [self, size] {
            if (self) fireAndForget(self->ready(size), "TestLibrary.ready");
        });
        _files.invokeWithoutReply("libraryReady");
    }

private:
    static QSize appWindowSize(QSize display) {
        if (display.isEmpty()) return {1120, 760};
        return {std::max(900, std::min(1120, display.width() - 80)),
                std::max(650, std::min(760, display.height() - 110))};
    }

    QCoro::Task<void> ready(QSize size) {
        QPointer<TestLibrary> self(this);
        _window->setResizable(false);
        _window->setSize(size);
        _window->center();
        auto asked = _intro.invoke("isIntroActive");
        const MethodResult active = co_await asked;
        if (!self) co_return;
        const bool introActive = active.ok() && active.value == EncodableValue(true);
        if (!introActive) {
            _window->setOpacity(1.0);
            _window->show();
            _window->focus();
        }
        const QSize now = _window->size();
        logLine(QStringLiteral("[TestLibrary] Window ready %1x%2 shown=%3")
                    .arg(now.width())
                    .arg(now.height())
                    .arg(_window->isVisible() ? "yes" : "no"));
    }

    MethodChannel _menu;
    MethodChannel _files;
    MethodChannel _intro;
    std::shared_ptr<WindowManager> _window;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int vesk_app_main(vesk::engine::EngineContext* context) {
    const bool reportReady = qEnvironmentVariable("VESK_TEST_LIBRARY_MODE") != QLatin1String("never-ready");
    (new TestLibrary(*context))->start(reportReady);
    return 0;
}
