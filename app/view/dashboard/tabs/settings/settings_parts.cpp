/*
 * Makes the building blocks of the settings pages: divider, row and pill button, with their
 * measures and colours taken from one shared SettingsLook. A row places a control that the caller
 * has made, and makeSettingsButton() returns such a control together with pointers to its inner
 * parts. Those parts allow later changes, such as a new colour through SettingsButton::setColor()
 * or a new description through the pointer that settingsRow() hands out. Rows and dividers have no
 * parent until the page adds them to its own layout.
 */
#include "app/view/dashboard/tabs/settings/settings_parts.h"

#include "app/config/components/vesk_accessible.h"

#include "app/config/components/round_button.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/colors.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

const SettingsLook& settingsLook() {
    static const SettingsLook look;
    return look;
}

QColor settingsRed() { return VeskTheme::lightTheme().colorScheme.error; }

QWidget* settingsDivider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    // The look's grey at 80 % opacity, so the page behind shows through a little.
    palette.setColor(QPalette::Window, engine::colors::withOpacity(settingsLook().line, settingsLook().lineOpacity));
    line->setPalette(palette);
    line->setBackgroundRole(QPalette::Window);
    return line;
}

// `descriptionText`, when given, receives the description's label so that the caller can change
// the text later. The pointer is valid only as long as the row's widgets are.
QLayout* settingsRow(const QString& title, const QString& description, QWidget* control, int controlShare,
                     VeskText** descriptionText) {
    const auto& roles = VeskTheme::lightTheme().textTheme;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 20, 0, 20);
    row->setSpacing(24);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    engine::TextStyle titleStyle = roles.titleSmall;
    titleStyle.weight = 700;
    titleStyle.color = Qt::black;
    auto* titleText = new VeskText(title, titleStyle);
    titleText->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(titleText);
    engine::TextStyle descriptionStyle = roles.labelSmall;
    descriptionStyle.color = settingsLook().grey;
    descriptionStyle.lineHeight = 1.3;
    auto* descriptionLine = new VeskText(description, descriptionStyle);
    descriptionLine->setObjectName(QStringLiteral("rowDescription"));
    descriptionLine->setMaxLines(0);
    texts->addWidget(descriptionLine);
    if (descriptionText) *descriptionText = descriptionLine;
    if (control) setRowLabel(control, title);
    // Stretch factors share the width left after the 24 px gap. With a share of 3 in a 724 px row,
    // 700 px split 4 : 3 into 400 for the texts and 300 for the control, if neither side needs
    // more.
    if (controlShare > 0) {
        row->addLayout(texts, 4);
        auto* side = new QHBoxLayout;
        side->setContentsMargins(0, 0, 0, 0);
        side->addWidget(control);
        row->addLayout(side, controlShare);
    } else {
        // Only the texts have a stretch factor here, so the control keeps its own width and is
        // centred against them.
        row->addLayout(texts, 1);
        row->addWidget(control, 0, Qt::AlignVCenter);
    }
    return row;
}

// Const because it changes the widgets and not the pointers. The icon is missing when the button
// has a leading text or was given no icon; the leading text itself keeps its colour. Button and
// label are used unchecked, so call this on a result of makeSettingsButton().
void SettingsButton::setColor(const QColor& color) const {
    button->setInk(color);
    if (icon) icon->setColor(color);
    label->setColor(color);
}

SettingsButton makeSettingsButton(const QString& icon, const QString& label, const QColor& color, double height,
                                  const QString& leadingText) {
    const auto& look = settingsLook();
    SettingsButton made;
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // This stretch and the one after the label share the spare width equally, which centres icon
    // and label as a group.
    row->addStretch(1);
    // A leading text wins when both are given. With neither, the label stands alone and both
    // pointers stay null.
    if (!leadingText.isEmpty()) {
        engine::TextStyle flag = interStyle(14);
        made.leading = new VeskText(leadingText, flag);
        made.leading->setObjectName(QStringLiteral("buttonLeading"));
        row->addWidget(made.leading);
    } else if (!icon.isEmpty()) {
        made.icon = new VeskIcon(icon, look.iconSize, color);
        made.icon->setObjectName(QStringLiteral("buttonIcon"));
        row->addWidget(made.icon);
    }
    engine::TextStyle labelStyle = VeskTheme::lightTheme().textTheme.labelSmall;
    labelStyle.pixelSize = look.buttonFont;
    labelStyle.weight = 700;
    labelStyle.letterSpacing = 0;
    made.label = new VeskText(label, labelStyle);
    made.label->setObjectName(QStringLiteral("buttonLabel"));
    made.label->setColor(color);
    row->addWidget(made.label);
    row->addStretch(1);

    RoundButton::Params params;
    params.child = content;
    params.color = color;
    params.width = look.buttonWidth;
    params.height = height;
    params.fontSize = look.buttonFont;
    params.padding = QMarginsF(12, 8, 12, 8);
    made.button = new RoundButton(params);
    // The visible label is a separate widget inside the button, so assistive technology gets the
    // name from here.
    made.button->setAccessibleName(label);
    return made;
}

} // namespace vesk
