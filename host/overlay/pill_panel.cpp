/*
 * Turns the status model into plain text in a small top-level label near the bottom of the primary
 * screen. Each change signal from the model rebuilds the whole text, resizes the label and, while
 * it is visible, centres it again. Showing and placing are separate steps: orderFront() does not
 * position the window, so place() has to run before the first show.
 */
#include "host/overlay/pill_panel.h"

#include "host/overlay/status_hud_model.h"
#include "host/overlay/window_levels.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace vesk::host {

DebugPillPanel::DebugPillPanel(const StatusHUDModel& model) : _model(model), _label(new QLabel) {
    _label->setObjectName(QStringLiteral("PillDebugPanel"));
    _label->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput);
    _label->setAttribute(Qt::WA_ShowWithoutActivating);
    _label->setFocusPolicy(Qt::NoFocus);
    // Provider errors and the library's messages are shown as they are, never as markup.
    _label->setTextFormat(Qt::PlainText);
    _label->setMargin(8);
    _label->setWordWrap(true);
    _label->setMaximumWidth(480);
    _label->setStyleSheet(QStringLiteral("QLabel { background: #202024; color: #f2f2f5; border-radius: 10px; }"));
    // The label is the connection's context: deleting it in the destructor drops the connection,
    // so the captured this is not used afterwards. The model is held by reference and must outlive
    // the panel.
    QObject::connect(&model, &StatusHUDModel::changed, _label, [this] { refresh(); });
    refresh();
}

DebugPillPanel::~DebugPillPanel() { delete _label; }

QString DebugPillPanel::describe(const StatusHUDModel& model) {
    const PillPhase phase = model.phase();
    switch (phase) {
    case PillPhase::Transcribing:
        return model.progress() ? QStringLiteral("transcribing %1 %").arg(*model.progress())
                                : QStringLiteral("transcribing");
    case PillPhase::Recording:
    case PillPhase::HandsFree:
        // With the hint on, the label F9 turns "hands-free" into "hands-free · press F9 to
        // finish".
        return model.handsFreeHint()
                   ? QStringLiteral("%1 · press %2 to finish").arg(QLatin1String(phaseName(phase)), model.hotkeyLabel())
                   : QString::fromLatin1(phaseName(phase));
    case PillPhase::Notice: {
        QString text = QStringLiteral("notice: ") + model.noticeTitle();
        if (!model.noticeMessage().isEmpty()) text += QStringLiteral(" — ") + model.noticeMessage();
        if (model.noticeActionLabel()) text += QStringLiteral(" [") + *model.noticeActionLabel() + QLatin1Char(']');
        if (model.noticeSecondaryActionLabel())
            text += QStringLiteral(" [") + *model.noticeSecondaryActionLabel() + QLatin1Char(']');
        return text;
    }
    default: return QString::fromLatin1(phaseName(phase));
    }
}

void DebugPillPanel::refresh() {
    _label->setText(describe(_model));
    _label->adjustSize();
    if (_label->isVisible()) place();
}

void DebugPillPanel::place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = _label->sizeHint().boundedTo(QSize(area.width(), 200));
    // QRect's bottom is the last row inside. On a 1920 by 1080 area at the origin, a 300 by 40
    // label gets x = 959 - 150 = 809 and y = 1079 - 8 - 40 = 1031.
    _label->setGeometry(area.center().x() - size.width() / 2, area.bottom() - 8 - size.height(), size.width(),
                        size.height());
}

bool DebugPillPanel::isVisible() const { return _label->isVisible(); }

void DebugPillPanel::orderFront() {
    _label->show();
    WindowLevels::restack();
}

void DebugPillPanel::setLevel(int level) { WindowLevels::apply(_label, level); }

void DebugPillPanel::setAlpha(double alpha) { _label->setWindowOpacity(alpha); }

double DebugPillPanel::alpha() const { return _label->windowOpacity(); }

} // namespace vesk::host
