#include "app/utils/clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vesk {

bool setClipboardText(const QString& text) {
    // QGuiApplication::clipboard() would build a clipboard over a missing GUI platform.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui) return false;
    gui->clipboard()->setText(text);
    return true;
}

} // namespace vesk
