#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scheduler.h"
#include "host/host_application.h"
#include "platform/media/microphone_recorder.h"
#include "platform/media/process_exit.h"
#include "platform/platform.h"
#include "private_files/private_temp_dir.h"
#include "platform/single_instance.h"
#include "platform/x11/x11_permissions.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the loop from inside it, so everything is torn down in order.
void quitOnSignals(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        (void)!::read(signalPipe[0], &byte, 1);
        vesk::engine::logLine(QStringLiteral("[AppDelegate] Quitting"));
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int run(int argc, char** argv) {
    using namespace vesk;
    const platform::BackendKind kind = platform::selectBackendFromEnvironment();
    platform::Platform::prepareQtPlatform(kind);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VeskVoice"));
    QApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("veskvoice"));
    QApplication::setQuitOnLastWindowClosed(host::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    const auto request = platform::LaunchRequest::fromArguments(QApplication::arguments().mid(1), QDir::currentPath());
    platform::SingleInstance instance(private_files::PrivateTempDir::path());
    switch (instance.claim(request)) {
    case platform::SingleInstance::Role::Forwarded:
        engine::logLine(QStringLiteral("[AppDelegate] Handed over to the running instance"));
        return 0;
    case platform::SingleInstance::Role::NoAnswer: return 1;
    case platform::SingleInstance::Role::Standalone:
    case platform::SingleInstance::Role::Primary: break;
    }

    const auto thePlatform = platform::Platform::create(kind);
    // Where PulseAudio does not answer, Qt Multimedia's device list tells whether a microphone exists.
    if (auto* x11 = dynamic_cast<platform::X11Permissions*>(&thePlatform->permissions()))
        x11->setInputProbe(&platform::media::qtListsAudioInput);
    host::HostApplication host(*thePlatform, engine::Scheduler::instance(), host::HostApplication::defaultAssetDir());
    QObject::connect(
        &instance, &platform::SingleInstance::requestReceived,
        [&host](const platform::LaunchRequest& forwarded) { host.delegate().handleLaunchRequest(forwarded); });
    quitOnSignals(&app);
    host.start(request, engine::Engine::defaultLibraryPath());
    return QApplication::exec();
}

} // namespace

// Everything of the run is torn down in order inside `run`; the static destructors are skipped.
int main(int argc, char** argv) {
    // The pill and the windows paint through large images made and dropped on every frame of a
    // transition. glibc raises its mmap and trim thresholds after the first such image is freed,
    // and from then on keeps every dropped one in the heap: resident memory creeps with each
    // dictation. Fixed thresholds hand large blocks back to the system as they are freed.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    vesk::platform::media::exitAfterSoundDevices(run(argc, argv));
}
