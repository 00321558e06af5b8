// Loaded into veskvoice by the desktop tests only (LD_PRELOAD, never installed): answers where a
// named control stands on screen, so the test can click it as a user would, and what a text
// control holds. One request a line on the local socket named by VESK_E2E_PROBE:
//   "rect <name>" → "x y w h" in root coordinates, "none" or "many"
//   "text <name>" → the text, newlines as "\n", or "none"
//   "shows <text>" → "yes" when a shown widget's text holds it, else "no"
//   "focused <name>" → "yes" when the keyboard focus is in the named control ("outer/inner" too),
//                      else "no"
//   "texts" → every shown text the kit painted (with VESK_RECORD_PAINTED_TEXTS=1) and every kit
//             text widget's text in the active window, tab-separated, newlines as "\n"; glyphs
//             alone are left out
//   "texts apart" → the same of the shown windows the user is not in (the pill's)
//   "keys" → "<n> <object> <text>": how many key presses the program's windows were sent, the
//            object name of the focus widget the last one met and that key's text
// A name matches a widget's object name, its class name or its accessible name ("outer/inner":
// an inner one inside an outer one); only widgets that are visible on a shown window count.
#include "app/config/components/vesk_text.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPointer>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

bool matches(QWidget* widget, const QString& name) {
    if (widget->objectName() == name) return true;
    QString type = QString::fromLatin1(widget->metaObject()->className());
    type = type.section(QStringLiteral("::"), -1);
    if (type == name) return true;
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->text() == name) return true;
    return accessibleName(widget) == name;
}

bool inside(QWidget* widget, const QString& outer) {
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
        if (matches(up, outer)) return true;
    return false;
}

// Seen when some of it is not covered: a page its opaque children cover whole is seen through them.
bool seen(QWidget* widget) {
    if (!widget->visibleRegion().isEmpty()) return true;
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow() && seen(child)) return true;
    return false;
}

QList<QWidget*> shown(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    const QString outer = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, 0) : QString();
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!widget->isVisible() || !widget->window()->isVisible() || !seen(widget)) continue;
        if (matches(widget, name) && (outer.isEmpty() || inside(widget, outer))) found << widget;
    }
    // Painted texts carry their words as their accessible name, so a button's own label or a heading
    // over it answers to the button's name too: a control of that name is meant before a text.
    const auto isText = [](QWidget* w) { return w->property("spokenText").isValid(); };
    if (!std::all_of(found.begin(), found.end(), isText)) found.removeIf(isText);
    return found;
}

QString textOf(QWidget* w) {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return edit->toPlainText();
    if (auto* field = qobject_cast<QLineEdit*>(w)) return field->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    // By name, not qobject_cast: the probe does not link the library it looks into.
    if (qstrcmp(w->metaObject()->className(), "vesk::VeskText") == 0) return static_cast<vesk::VeskText*>(w)->text();
    return {};
}

// Key presses as the windows get them from the display, before any widget may take them.
class KeyCount : public QObject {
public:
    int presses = 0;
    QString lastFocus, lastText;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && event->spontaneous() && qobject_cast<QWindow*>(watched)) {
            ++presses;
            QWidget* focus = QApplication::focusWidget();
            lastFocus = focus ? focus->objectName() : QStringLiteral("(none)");
            lastText = static_cast<QKeyEvent*>(event)->text();
        }
        return false;
    }
};
KeyCount* keyCount = nullptr;

QByteArray answer(const QByteArray& request) {
    const QString line = QString::fromUtf8(request).trimmed();
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString name = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("shows")) {
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->isVisible() && widget->window()->isVisible() && seen(widget) && textOf(widget).contains(name))
                return "yes";
        return "no";
    }
    if (verb == QLatin1String("texts")) {
        const bool apart = name == QLatin1String("apart");
        QStringList texts;
        const auto add = [&texts](const QString& text) {
            // A glyph alone (an arrow, a flag) has no words to compare.
            if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); })) return;
            if (!texts.contains(text)) texts << QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        };
        // The window the user is in, as the walker reads it: the pill's own texts are read apart.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (!widget->isVisible() || widget->window()->isActiveWindow() != !apart || widget->visibleRegion().isEmpty())
                continue;
            if (widget->inherits("vesk::VeskText")) add(textOf(widget));
            // The record TextLayout keeps of what the widget painted last.
            for (const QString& painted : widget->property("_veskPaintedTexts").toStringList()) add(painted);
        }
        return texts.join(QLatin1Char('\t')).toUtf8();
    }
    if (verb == QLatin1String("keys"))
        return QStringLiteral("%1 %2 %3")
            .arg(keyCount->presses)
            .arg(keyCount->lastFocus.isEmpty() ? QStringLiteral("(unnamed)") : keyCount->lastFocus, keyCount->lastText)
            .toUtf8();
    if (verb == QLatin1String("focused")) {
        const QString inner = name.section(QLatin1Char('/'), -1);
        const QString outer = name.contains(QLatin1Char('/')) ? name.section(QLatin1Char('/'), 0, 0) : QString();
        // The control itself, or the field around the editor that has it: a button inside a
        // field (its eye, its clear) is not the field.
        QWidget* focus = QApplication::focusWidget();
        const bool editor = qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)
                            || (focus && focus->inherits("QTextEdit"));
        for (QWidget* w = focus; w; w = editor ? w->parentWidget() : nullptr)
            if (matches(w, inner) && (outer.isEmpty() || inside(w, outer))) return "yes";
        return "no";
    }
    const QList<QWidget*> found = shown(name);
    if (found.isEmpty()) return "none";
    if (verb == QLatin1String("rect")) {
        if (found.size() > 1) return "many";
        QWidget* w = found.first();
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        return QStringLiteral("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(w->width()).arg(w->height()).toUtf8();
    }
    if (verb == QLatin1String("text")) {
        QWidget* w = found.first();
        QString text = textOf(w);
        if (text.isEmpty())
            if (auto* edit = w->findChild<QPlainTextEdit*>()) text = edit->toPlainText();
        if (text.isEmpty())
            if (auto* field = w->findChild<QLineEdit*>()) text = field->text();
        return text.replace(QLatin1Char('\n'), QStringLiteral("\\n")).toUtf8();
    }
    return "none";
}

void listen() {
    const QString path = qEnvironmentVariable("VESK_E2E_PROBE");
    if (path.isEmpty()) return;
    keyCount = new KeyCount;
    keyCount->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(keyCount);
    auto* server = new QLocalServer(QCoreApplication::instance());
    QLocalServer::removeServer(path);
    if (!server->listen(path)) return;
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) socket->write(answer(socket->readLine()) + '\n');
                socket->flush();
            });
        }
    });
}

// Called while the application object is still being made: listen once its loop turns.
void startProbe() { QMetaObject::invokeMethod(QCoreApplication::instance(), &listen, Qt::QueuedConnection); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
