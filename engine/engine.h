#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace vesk::engine {

class BinaryMessenger;
class Engine;
class PluginRegistry;
class Scheduler;

// What the UI library gets from the engine at its entry point.
class EngineContext {
public:
    // The library's end of the messenger: it reaches the host's handlers and the host reaches its.
    [[nodiscard]] BinaryMessenger& messenger() const;
    [[nodiscard]] PluginRegistry& plugins() const;
    [[nodiscard]] Scheduler& scheduler() const;
    // The widget the library puts its root view into.
    [[nodiscard]] QWidget* view() const;
    [[nodiscard]] QString assetDir() const;
    [[nodiscard]] QStringList arguments() const;

private:
    friend class Engine;
    explicit EngineContext(Engine& engine) : _engine(engine) {}
    Engine& _engine;
};

// The name of the UI library's one entry point: extern "C" int vesk_app_main(EngineContext*).
// Zero means it started.
inline constexpr const char* kAppEntryPoint = "vesk_app_main";
using AppEntryPoint = int (*)(EngineContext*);

struct EngineOptions {
    QString assetDir;
    QStringList arguments;
    // Null: Scheduler::instance(); otherwise it becomes the instance.
    Scheduler* scheduler = nullptr;
};

// Created by the host around its engine view; loads the UI library by path.
class Engine : public QObject {
    Q_OBJECT
public:
    Engine(QWidget* view, EngineOptions options = {}, QObject* parent = nullptr);
    ~Engine() override;

    // The host's end of the messenger.
    [[nodiscard]] BinaryMessenger& messenger() const;
    [[nodiscard]] BinaryMessenger& libraryMessenger() const;
    [[nodiscard]] PluginRegistry& plugins() const;
    [[nodiscard]] Scheduler& scheduler() const;
    [[nodiscard]] QWidget* view() const;
    [[nodiscard]] const EngineOptions& options() const;
    [[nodiscard]] EngineContext& context() const;

    // Loads the library (kept loaded for the process) and calls its entry point. On failure
    // returns false and says why in `error`.
    bool loadLibrary(const QString& path, QString* error = nullptr);
    [[nodiscard]] bool isLibraryLoaded() const;

    // $VESK_APP_LIBRARY, else libvesk_app.so in ../lib of the program (the install tree), else
    // in ../app (the build tree).
    [[nodiscard]] static QString defaultLibraryPath();

private:
    struct Private;
    std::unique_ptr<Private> _d;
};

} // namespace vesk::engine
