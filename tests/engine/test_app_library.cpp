// A stand-in UI library: answers "whoami" on its end of the messenger with what the engine gave it.
#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

#include <QLabel>
#include <QWidget>

using namespace vesk::engine;

// C linkage keeps the name unmangled, so it can be looked up as written.
extern "C" int vesk_app_main(EngineContext* context) {
    // The parent view owns the label and deletes it.
    auto* label = new QLabel("root view", context->view());
    label->setObjectName("testRootView");
    // On the heap so that the handler can still answer after this function returns.
    auto* channel = new MethodChannel(context->messenger(), "test_app");
    const std::string assets = context->assetDir().toStdString();
    const std::string args = context->arguments().join(" ").toStdString();
    // Captures copies of both strings, so answering doesn't touch context again.
    channel->setMethodCallHandler([assets, args](const MethodCall& call, MethodResponder responder) {
        if (call.method == "whoami")
            responder.success(EncodableValue(EncodableMap{{EncodableValue("assets"), EncodableValue(assets)},
                                                          {EncodableValue("args"), EncodableValue(args)}}));
        else responder.notImplemented();
    });
    // Decided last: even a failing start has its label and handler set up.
    return context->arguments().contains("--fail") ? 3 : 0;
}
