/*
 * Joins the host program and a UI library loaded at run time. The constructor settles on a
 * scheduler, builds two paired messengers on it and prepares the context that exposes the
 * library's end. loadLibrary() then resolves the entry point and calls it with that context, which
 * forwards each request back to the engine. The context is therefore usable only while the engine
 * lives.
 */
#include "engine/engine.h"

#include "engine/binary_messenger.h"
#include "engine/log.h"
#include "engine/plugin_registry.h"
#include "engine/scheduler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>
#include <QWidget>

namespace vesk::engine {

struct Engine::Private {
    // Becomes null when the widget is destroyed, so view() can return null later on.
    QPointer<QWidget> view;
    EngineOptions options;
    // Not owned; it has to outlive the messengers, which are built on it.
    Scheduler* scheduler = nullptr;
    std::unique_ptr<BinaryMessenger> hostMessenger;
    std::unique_ptr<BinaryMessenger> libraryMessenger;
    PluginRegistry plugins;
    std::unique_ptr<EngineContext> context;
    QLibrary* library = nullptr;
    bool loaded = false;
};

Engine::Engine(QWidget* view, EngineOptions options, QObject* parent)
    : QObject(parent), _d(std::make_unique<Private>()) {
    _d->view = view;
    _d->options = std::move(options);
    // Chosen before the messengers are made, since both take it by reference.
    _d->scheduler = _d->options.scheduler ? _d->options.scheduler : &Scheduler::instance();
    // One clock for the process: what reads Scheduler::instance() sees the engine's.
    Scheduler::setInstance(_d->scheduler);
    _d->hostMessenger = std::make_unique<BinaryMessenger>(*_d->scheduler);
    _d->libraryMessenger = std::make_unique<BinaryMessenger>(*_d->scheduler);
    _d->hostMessenger->pairWith(*_d->libraryMessenger);
    // The constructor is private and open to Engine as a friend; std::make_unique could not call
    // it.
    _d->context.reset(new EngineContext(*this));
}

// Defined here because destroying the unique_ptr needs the complete Private.
Engine::~Engine() = default;

BinaryMessenger& Engine::messenger() const { return *_d->hostMessenger; }
BinaryMessenger& Engine::libraryMessenger() const { return *_d->libraryMessenger; }
PluginRegistry& Engine::plugins() const { return _d->plugins; }
Scheduler& Engine::scheduler() const { return *_d->scheduler; }
QWidget* Engine::view() const { return _d->view; }
const EngineOptions& Engine::options() const { return _d->options; }
EngineContext& Engine::context() const { return *_d->context; }
bool Engine::isLibraryLoaded() const { return _d->loaded; }

bool Engine::loadLibrary(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        logLine("Engine: cannot start the UI library: " + why);
        if (error) *error = why;
        return false;
    };
    // Refuses a second start. Failures before `loaded` is set leave the engine free to try another
    // path.
    if (_d->loaded) return fail("a library is already loaded");
    // Never unloaded: its widgets and code stay in use for the whole process.
    auto* library = new QLibrary(path, this);
    if (!library->load()) return fail(library->errorString());
    auto entry = reinterpret_cast<AppEntryPoint>(library->resolve(kAppEntryPoint));
    if (!entry) return fail(QStringLiteral("%1 has no %2").arg(path, QString::fromLatin1(kAppEntryPoint)));
    _d->library = library;
    // Set before the entry point runs, so library code already sees isLibraryLoaded() as true and
    // a nested loadLibrary() is refused. It stays true when the entry point returns non-zero.
    _d->loaded = true;
    logLine("Engine: starting the UI library " + QFileInfo(path).fileName());
    const int status = entry(_d->context.get());
    if (status != 0) return fail(QStringLiteral("its entry point returned %1").arg(status));
    return true;
}

QString Engine::defaultLibraryPath() {
    // Returned without checking that the file exists; a variable set to nothing counts as unset.
    QString fromEnv = qEnvironmentVariable("VESK_APP_LIBRARY");
    if (!fromEnv.isEmpty()) return fromEnv;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString installed = appDir + "/../lib/libvesk_app.so";
    // canonicalFilePath() gives an empty string for a missing file, hence the check first. The
    // fallback below uses absoluteFilePath(), so a missing build still yields a path for
    // loadLibrary() to report.
    if (QFileInfo::exists(installed)) return QFileInfo(installed).canonicalFilePath();
    return QFileInfo(appDir + "/../app/libvesk_app.so").absoluteFilePath();
}

// The library's end, while Engine::messenger() gives the host's; swapping them would make each
// side talk to itself.
BinaryMessenger& EngineContext::messenger() const { return _engine.libraryMessenger(); }
PluginRegistry& EngineContext::plugins() const { return _engine.plugins(); }
Scheduler& EngineContext::scheduler() const { return _engine.scheduler(); }
QWidget* EngineContext::view() const { return _engine.view(); }
QString EngineContext::assetDir() const { return _engine.options().assetDir; }
QStringList EngineContext::arguments() const { return _engine.options().arguments; }

} // namespace vesk::engine
