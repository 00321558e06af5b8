/*
 * Turns the library's calls on the overlay channel into operations of the controller, and carries
 * the controller's own calls the other way. The constructor installs a handler that hands a call
 * to answer(), which matches the method name against the contract's constants, unpacks the
 * arguments, runs the operation and replies once. An unknown name is answered as not implemented.
 * The handler holds the controller weakly, so the same answer is given once the controller is
 * gone.
 */
#include "host/dictation/dictation_overlay_channel.h"

#include "contract/channels.h"
#include "engine/method_channel.h"
#include "host/dictation/dictation_overlay_controller.h"

#include <QPointer>

namespace vesk::host {

using engine::EncodableValue;
namespace overlay = contract::dictation_overlay;

namespace {

// Missing or mistyped arguments take their defaults; only "dictationResult" needs one.
void answer(DictationOverlayController& controller, const engine::MethodCall& call,
            const engine::MethodResponder& reply) {
    const std::string& method = call.method;
    const EncodableValue& args = call.arguments;
    // Gives the fallback when the key yields no string, so the controller is handed a usable
    // QString in either case.
    const auto text = [&args](const char* key, const char* fallback) {
        return QString::fromStdString(engine::stringArg(args, key).value_or(fallback));
    };
    if (method == overlay::kShowRecording) {
        // The reply carries the answer itself: false means a check refused or the recorder failed
        // to start, and by then the controller has raised its own notice.
        reply.success(controller.showRecording());
    } else if (method == overlay::kShowProcessing) {
        controller.showProcessing(text("mode", "dictation"));
        reply.success();
    } else if (method == overlay::kCancelRecording) {
        controller.cancelRecording();
        reply.success();
    } else if (method == overlay::kDictationResult) {
        const auto result = engine::stringArg(args, "text");
        // Leaves before the controller is touched. An empty string counts as present and goes
        // through.
        if (!result) return reply.error("ARGS", "Missing text");
        controller.handleTranscriptionResult(QString::fromStdString(*result));
        reply.success();
    } else if (method == overlay::kShowError) {
        // Kept optional rather than defaulted to an empty string, because a missing id is what
        // selects the plain notice without Retry.
        const auto id = engine::stringArg(args, "transcriptionId");
        controller.showError(text("message", "Dictation failed."),
                             id ? std::optional<QString>(QString::fromStdString(*id)) : std::nullopt);
        reply.success();
    } else if (method == overlay::kShowIdle) {
        controller.showIdle();
        reply.success();
    } else if (method == overlay::kSetHotkeyLabel) {
        controller.setHotkeyLabel(text("hotkeyLabel", ""));
        reply.success();
    } else if (method == overlay::kSetHandsFree) {
        controller.setHandsFree(engine::boolArg(args, "enabled").value_or(false), text("hotkeyLabel", ""));
        reply.success();
    } else if (method == overlay::kShowGreeting) {
        controller.showGreeting(text("title", ""), text("message", ""));
        reply.success();
    } else if (method == overlay::kShowFileProcessing) {
        controller.showFileProcessing(engine::intArg(args, "percent").value_or(0));
        reply.success();
    } else if (method == overlay::kUpdateFileProgress) {
        controller.updateFileProgress(engine::intArg(args, "percent").value_or(0));
        reply.success();
    } else {
        reply.notImplemented();
    }
}

} // namespace

DictationOverlayChannel::DictationOverlayChannel(engine::BinaryMessenger& messenger,
                                                 DictationOverlayController& controller)
    : _channel(std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(overlay::kChannel))) {
    _channel->setMethodCallHandler([owner = QPointer<DictationOverlayController>(&controller)](
                                       const engine::MethodCall& call, engine::MethodResponder reply) {
        if (!owner) return reply.notImplemented();
        answer(*owner, call, reply);
    });
}

// Removes the handler while _channel still exists, so the messenger is not left calling into it.
DictationOverlayChannel::~DictationOverlayChannel() { _channel->removeMethodCallHandler(); }

// No answer is awaited, so the caller learns nothing of how the library took the call.
void DictationOverlayChannel::send(const char* method, EncodableValue arguments) {
    _channel->invokeWithoutReply(method, std::move(arguments));
}

} // namespace vesk::host
