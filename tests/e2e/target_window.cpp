// The application a dictation pastes into: a small window that takes the focus, with a text
// field ("field") or with nothing that reads a paste ("blank"). Prints "[Target] ready" once it
// has the focus and "[Target] text: <text>" whenever the field changes.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs(("[Target] " + line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool blank = app.arguments().contains(QStringLiteral("blank"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Dictation target"));
    window.resize(480, 120);
    auto* layout = new QVBoxLayout(&window);
    QLineEdit* field = nullptr;
    if (!blank) {
        field = new QLineEdit(&window);
        layout->addWidget(field);
        QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) { say("text: " + text); });
    } else {
        window.setFocusPolicy(Qt::StrongFocus);
    }
    window.show();
    window.activateWindow();
    if (field) field->setFocus();
    // Ready once the window manager has given it the focus.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, [&window, field, poll] {
        if (!window.isActiveWindow() || (field && !field->hasFocus())) {
            window.activateWindow();
            return;
        }
        poll->stop();
        say(QStringLiteral("ready"));
    });
    poll->start(20);
    return QApplication::exec();
}
