// A second X client for the paste tests. Modes:
//   window INSTANCE CLASS [terminal]  a small window with a focused text field; prints
//                                     "ready", then every key chord and the field's text;
//                                     as a terminal it pastes on Ctrl+Shift+V only
//   window INSTANCE CLASS blank       the same window without a text field: it hears the
//                                     keys and never reads the clipboard
//   read [primary]                    prints the clipboard's (or PRIMARY's) text
//   targets                           prints the clipboard's formats (a TARGETS request only)
//   take TEXT [primary]               owns the clipboard (or PRIMARY) with TEXT
// Each ends when its input closes.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cstdio>
#include <unistd.h>

namespace {

// At the end of the file: Xlib's macros clash with Qt's names.
void setWindowClass(QWidget& window, const char* instanceName, const char* windowClass);

// Ends the client when the test closes its input.
void quitWhenInputCloses(QCoreApplication& app) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [&app] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) app.quit();
    });
}

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class TerminalKeys final : public QObject {
public:
    explicit TerminalKeys(QLineEdit* field) : QObject(field), _field(field) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_V || !(key->modifiers() & Qt::ControlModifier)) return false;
        // A terminal hands Ctrl+V to the program inside; it pastes on Ctrl+Shift+V.
        if (key->modifiers() & Qt::ShiftModifier) _field->insert(QGuiApplication::clipboard()->text());
        else _field->insert(QStringLiteral("^V"));
        return true;
    }

private:
    QLineEdit* _field;
};

class KeyLog final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_V) say(QStringLiteral("key ") + QKeySequence(key->keyCombination()).toString());
        }
        return false;
    }
};

int window(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("paste target"));
    QPixmap red(32, 32);
    red.fill(Qt::red);
    window.setWindowIcon(QIcon(red));
    const QByteArray kind = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    window.resize(320, 90);
    QWidget* focus = &window;
    if (kind == "blank") {
        window.setFocusPolicy(Qt::StrongFocus);
        window.installEventFilter(new KeyLog(&window));
    } else {
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        layout->addWidget(field);
        if (kind == "terminal") field->installEventFilter(new TerminalKeys(field));
        // Filters run last-installed first: the log sees every chord.
        field->installEventFilter(new KeyLog(field));
        QObject::connect(field, &QLineEdit::textChanged,
                         [](const QString& text) { say(QStringLiteral("text ") + text); });
        focus = field;
    }

    // The class the window manager and the paste see, set before the window is mapped.
    setWindowClass(window, argv[2], argv[3]);
    window.show();
    focus->setFocus();
    // Ready once the window manager has mapped it: then it can be activated.
    QTimer exposed;
    QObject::connect(&exposed, &QTimer::timeout, [&] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
        exposed.stop();
        say(QStringLiteral("ready %1").arg(window.winId()));
    });
    exposed.start(10);
    quitWhenInputCloses(app);
    return app.exec();
}

int clipboardClient(int argc, char** argv) {
    QApplication app(argc, argv);
    const QByteArray mode = argv[1];
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool primary = QByteArray(argv[argc - 1]) == "primary";
    const QClipboard::Mode selection = primary ? QClipboard::Selection : QClipboard::Clipboard;
    if (mode == "read") {
        say(QStringLiteral("text ") + clipboard->text(selection));
        return 0;
    }
    if (mode == "targets") {
        const QMimeData* data = clipboard->mimeData();
        say(QStringLiteral("formats ") + (data ? data->formats().join(QLatin1Char(' ')) : QString()));
        return 0;
    }
    if (mode == "take" && argc > 2) {
        clipboard->setText(QString::fromUtf8(argv[2]), selection);
        say(QStringLiteral("owned"));
        quitWhenInputCloses(app);
        return app.exec();
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3 && QByteArray(argv[1]) == "window") return window(argc, argv);
    if (argc > 1) return clipboardClient(argc, argv);
    return 2;
}

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

void setWindowClass(QWidget& window, const char* instanceName, const char* windowClass) {
    const WId id = window.winId();
    Display* dpy = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    XClassHint hint{const_cast<char*>(instanceName), const_cast<char*>(windowClass)};
    XSetClassHint(dpy, Window(id), &hint);
    XFlush(dpy);
}

} // namespace
