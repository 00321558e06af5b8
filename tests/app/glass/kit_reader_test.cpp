// What a screen reader reads of the kit's texts, fields, row controls and progress bars.
#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"

#include "kit_test_support.h"

#include <QAccessible>
#include <QLineEdit>

using namespace vesk;
using namespace vesk::test;

namespace {

QAccessibleInterface* reader(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

class KitReader : public KitTest {};

} // namespace

// Painted text is static text with its words; a title is a heading, and a changed text is read anew.
TEST_F(KitReader, TextsAreStaticTextOrHeadings) {
    auto* line = place(new VeskText(QStringLiteral("Hold Ctrl Right to dictate anywhere!"), {}));
    auto* title = place(new VeskText(QStringLiteral("Welcome back"), {}));
    title->setHeadingLevel(1);
    EXPECT_EQ(reader(line)->role(), QAccessible::StaticText);
    EXPECT_EQ(reader(line)->text(QAccessible::Name), QStringLiteral("Hold Ctrl Right to dictate anywhere!"));
    EXPECT_FALSE(reader(line)->state().focusable);
    EXPECT_EQ(reader(title)->role(), QAccessible::Heading);
    EXPECT_EQ(reader(title)->text(QAccessible::Description), QStringLiteral("heading level 1"));
    line->setText(QStringLiteral("Hold Alt Left to dictate anywhere!"));
    EXPECT_EQ(reader(line)->text(QAccessible::Name), QStringLiteral("Hold Alt Left to dictate anywhere!"));
    // The window's reader finds them among its children.
    QAccessibleInterface* top = reader(window.get());
    int texts = 0;
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->role() == QAccessible::StaticText || top->child(i)->role() == QAccessible::Heading) ++texts;
    EXPECT_EQ(texts, 2);
}

// A field is named by its label, else its hint; its error is its description while shown, a
// notification a reader hears as it shows, and it goes as soon as the field is put right.
TEST_F(KitReader, FieldsAreNamedAndDescribedByTheirError) {
    struct Case {
        const char* label;
        const char* hint;
        const char* name;
    };
    for (const Case& c : {Case{"Enter your full name", "Full name", "Enter your full name"},
                          Case{"", "Enter an email address", "Enter an email address"}}) {
        SCOPED_TRACE(c.name);
        CustomTextField::Params p;
        p.labelText = QString::fromLatin1(c.label);
        p.hintText = QString::fromLatin1(c.hint);
        p.validator = [](const QString& v) -> std::optional<QString> {
            if (v.isEmpty()) return QStringLiteral("Please enter your full name");
            return std::nullopt;
        };
        auto* field = place(new CustomTextField(p));
        QAccessibleInterface* edit = reader(field->lineEdit());
        EXPECT_EQ(edit->role(), QAccessible::EditableText);
        EXPECT_EQ(edit->text(QAccessible::Name), QString::fromLatin1(c.name));
        field->validate();
        EXPECT_EQ(edit->text(QAccessible::Description), QStringLiteral("Please enter your full name"));
        bool notified = false;
        for (auto* text : field->findChildren<VeskText*>())
            if (text->isVisible() && text->text() == QLatin1String("Please enter your full name"))
                notified = reader(text)->role() == QAccessible::Notification;
        EXPECT_TRUE(notified) << "the message is a notification";
        field->setText(QStringLiteral("Sam Lee"));
        EXPECT_EQ(edit->text(QAccessible::Description), QString()) << "typing it right clears it";
        EXPECT_FALSE(field->errorText().has_value());
        field->validate();
        EXPECT_EQ(edit->text(QAccessible::Description), QString());
    }
}

// A switch or a value button beside a row's label is named by the label; the value it shows is
// its description. Without a row a switch keeps its generic name.
TEST_F(KitReader, RowControlsAreNamedByTheirRow) {
    auto* toggle = place(new GlassToggle(true));
    EXPECT_EQ(reader(toggle)->text(QAccessible::Name), QStringLiteral("Toggle"));
    setRowLabel(toggle, QStringLiteral("Launch at Login"));
    EXPECT_EQ(reader(toggle)->text(QAccessible::Name), QStringLiteral("Launch at Login"));
    EXPECT_EQ(reader(toggle)->text(QAccessible::Description), QString()) << "a switch shows no value to describe";
    EXPECT_TRUE(reader(toggle)->state().checked);

    GlassButton::Params bp;
    bp.label = QStringLiteral("Auto Detect");
    auto* value = place(new GlassButton(bp));
    setRowLabel(value, QStringLiteral("Language"));
    EXPECT_EQ(reader(value)->text(QAccessible::Name), QStringLiteral("Language"));
    EXPECT_EQ(reader(value)->text(QAccessible::Description), QStringLiteral("Auto Detect"));

    // A selectable item says whether it is the selected one.
    EXPECT_FALSE(reader(value)->state().selectable);
    setAccessibleSelected(value, true);
    EXPECT_TRUE(reader(value)->state().selectable);
    EXPECT_TRUE(reader(value)->state().selected);
}

// A progress bar is one, with its share done.
TEST_F(KitReader, ProgressBarsTellTheirValue) {
    auto* bar = place(new GlassProgressBar(0.5, 8, VeskGlass::toggleOn()));
    QAccessibleInterface* a = reader(bar);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(a->valueInterface()->currentValue().toDouble(), 50);
    bar->setValue(1);
    EXPECT_DOUBLE_EQ(a->valueInterface()->currentValue().toDouble(), 100);
    EXPECT_DOUBLE_EQ(a->valueInterface()->maximumValue().toDouble(), 100);
}
