/*
 * Takes a first and last name into the model and shows under the row either the keyboard hint or
 * what the model says is wrong. The model's change signal runs refresh(), which compares the model
 * with the _seen values to decide what to fade, shake or announce. The motions then call
 * layoutRow() or update() as they run, moving the row or repainting the line. The message is read
 * from the model each time, so the painted line and the accessible alert agree.
 */
#include "host/voice_intro/name_entry.h"

#include "engine/text_layout.h"
#include "host/glass/glass_button.h"
#include "host/glass/painted_accessible.h"
#include "host/voice_intro/glass_field.h"
#include "host/voice_intro/intro_palette.h"
#include "host/voice_intro/intro_style.h"
#include "host/voice_intro/intro_text.h"
#include "host/voice_intro/voice_intro_model.h"

#include <QAccessible>
#include <QDir>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace vesk::host {

using namespace intro_palette;

namespace {

const IntroMotion::Timing kEase{IntroMotion::Kind::EaseOut, 0.2};
// Linear, so the sine in shake() swings at an even pace; easing would bunch the swings together.
const IntroMotion::Timing kShake{IntroMotion::Kind::Linear, 0.4};

engine::TextStyle messageStyle() { return introTextStyle(QStringLiteral("Inter-Medium"), 12.5, introInk); }

QString hint() { return QString::fromUtf8("Press Return \u21B5 to continue"); }

constexpr const char* kMessage = "message";

// The panel as a reader meets it: its fields and arrow, then the message under them while it
// says what is wrong with the names, an alert spoken as it comes.
class NameEntryAccessible final : public PaintedPartsAccessible {
public:
    explicit NameEntryAccessible(NameEntry* entry)
        : PaintedPartsAccessible(entry, QAccessible::Client, [entry](const QString& key) { return partOf(entry, key); }) {}

private:
    static std::optional<PaintedPart> partOf(const NameEntry* entry, const QString& key) {
        // A key kept from before the error was cleared gives no part.
        if (key != QLatin1String(kMessage) || !entry->showsError()) return std::nullopt;
        PaintedPart part;
        part.name = entry->message();
        part.role = QAccessible::AlertMessage;
        const QRect line = entry->messageRect();
        part.rect = QRect(entry->mapToGlobal(line.topLeft()), line.size());
        return part;
    }
    [[nodiscard]] NameEntry* entry() const { return static_cast<NameEntry*>(widget()); }
    [[nodiscard]] QStringList partKeys() const override {
        return entry()->showsError() ? QStringList{QLatin1String(kMessage)} : QStringList{};
    }
    [[nodiscard]] QList<QAccessibleInterface*> widgets() const override { return childWidgets(); }
};

QAccessibleInterface* nameEntryFactory(const QString& key, QObject* object) {
    // Qt passes the class name as the key. The static_cast below is valid only for a match, so
    // renaming the class or its namespace means changing this string too.
    if (key != QLatin1String("vesk::host::NameEntry")) return nullptr;
    return new NameEntryAccessible(static_cast<NameEntry*>(object));
}

} // namespace

NameEntry::NameEntry(VoiceIntroModel& model, std::function<bool()> advance, std::function<void()> submit,
                     QString iconFolder, QWidget* parent)
    : QWidget(parent), _model(&model), _advance(std::move(advance)), _submitAction(std::move(submit)) {
    installAccessibleFactory(nameEntryFactory);
    setObjectName(QStringLiteral("NameEntry"));
    const GlassFieldLook look{GlassRecipe::field(), 14, 15};
    _first = new GlassFieldContainer(firstValue(), look, iconFolder, this);
    _first->setObjectName(QStringLiteral("firstName"));
    _last = new GlassFieldContainer(lastValue(), look, iconFolder, this);
    _last->setObjectName(QStringLiteral("lastName"));

    GlassButtonStyle style{GlassRecipe::frosted(), std::nullopt, 15};
    _submit = new GlassButton(style, this);
    _submit->setObjectName(QStringLiteral("submitName"));
    _submit->setSymbolPath(QDir(iconFolder).filePath(QStringLiteral("arrow.right.svg")), QSizeF(15, 15));
    _submit->setAccessibleName(QStringLiteral("Continue"));
    _submit->setAccessibleDescription(hint()); // the painted hint, read with what it names
    _submit->setKeyboardFocusable(true);
    connect(_submit, &QAbstractButton::clicked, this, [this] {
        // Asked again at the click, so the action never runs from here without a usable first
        // name.
        if (canSubmit() && _submitAction) _submitAction();
    });

    // The model's present state counts as seen, so opening the panel neither shakes nor fades.
    // This comes after the fields and button are made, because the motions' callbacks run
    // layoutRow(), which uses all three.
    _seenFirst = model.firstName();
    _seenLast = model.lastName();
    _seenShake = model.nameShake();
    _seenError = model.nameError();
    // Every whole number is a rest position: at a count of 3 the sine's angle is 18π, so the row
    // stands unmoved.
    _travel.jumpTo(_seenShake);
    _errorShown.jumpTo(_seenError ? 1 : 0);
    _submitOpacity.jumpTo(canSubmit() ? 1 : 0.4);
    resize(sizeHint());
    layoutRow();
    connect(&model, &VoiceIntroModel::changed, this, &NameEntry::refresh);
}

GlassField NameEntry::firstValue() {
    GlassField first = modelBoundField(QStringLiteral("First name"), *_model, &VoiceIntroModel::firstName,
                                       &VoiceIntroModel::setFirstName);
    first.autofocus = true;
    // The first field submits nothing itself; onReturnNext passes back the answer of _advance, or
    // false when none was given.
    first.onSubmit = [] {};
    first.onReturnNext = [this] { return _advance && _advance(); };
    first.onFocus = [this](bool focused) { focusReport(0, focused); };
    return first;
}

GlassField NameEntry::lastValue() {
    GlassField last = modelBoundField(QStringLiteral("Last name"), *_model, &VoiceIntroModel::lastName,
                                      &VoiceIntroModel::setLastName);
    // Unlike the button, this doesn't ask canSubmit(), so the action can be called with an empty
    // first name.
    last.onSubmit = [this] {
        if (_submitAction) _submitAction();
    };
    last.onFocus = [this](bool focused) { focusReport(1, focused); };
    return last;
}

QSize NameEntry::sizeHint() const {
    // 2 × 220 + 10 + 48 + 10 = 508, and 564 with the margins. layoutRow() places the parts by the
    // same sums, so change both together.
    const double row = 2 * kFieldWidth + kSpacing + kFieldHeight + kSpacing;
    const double line = engine::TextLayout::measure(hint(), messageStyle()).height();
    return QSize(int(std::ceil(row)) + 2 * kMargin, int(std::ceil(kFieldHeight + kRowGap + line)) + 2 * kMargin);
}

// A first name of only spaces gives false, as does a model that is gone; the last name isn't
// needed.
bool NameEntry::canSubmit() const { return _model && !trimSeparatorsAndTabs(_model->firstName()).isEmpty(); }

// Three full swings for each whole step of travel: at 1/12 the angle is π/2 and the row is 8 to
// the right, at 1/6 it is back in the middle.
double NameEntry::shake(double travel) { return std::sin(travel * 6 * std::numbers::pi) * kShakeAmplitude; }

double NameEntry::shakeOffset() const { return shake(_travel.value()); }

QString NameEntry::message() const {
    if (_model && _model->nameError()) return *_model->nameError();
    return hint();
}

QColor NameEntry::messageColor() const {
    // Each channel, alpha included, moves from the faint ink to the error colour; e = 0.5 is
    // halfway. The text changes at once, so after an error the hint is already drawn while the
    // colour fades back.
    const QColor rest = withOpacity(introInk, 0.42);
    const double e = _errorShown.value();
    return QColor::fromRgbF(float(rest.redF() + (introError.redF() - rest.redF()) * e),
                            float(rest.greenF() + (introError.greenF() - rest.greenF()) * e),
                            float(rest.blueF() + (introError.blueF() - rest.blueF()) * e),
                            float(rest.alphaF() + (introError.alphaF() - rest.alphaF()) * e));
}

void NameEntry::focusReport(int index, bool focused) {
    // A late loss from the field that was left never clears the one that was entered.
    if (focused) _focused = index;
    else if (_focused == index) _focused.reset();
    // Both motions are aimed on every report, so at most one heads for 1, and neither does when no
    // field has the focus.
    _firstFocus.animateTo(_focused == 0 ? 1 : 0, kEase);
    _lastFocus.animateTo(_focused == 1 ? 1 : 0, kEase);
}

void NameEntry::refresh() {
    if (!_model) return;
    VoiceIntroModel& m = *_model;
    bool shakeRejected = false;
    if (m.firstName() != _seenFirst || m.lastName() != _seenLast) {
        // Stored before the error is cleared: should that make the model report a change, the
        // nested refresh finds these names already seen.
        _seenFirst = m.firstName();
        _seenLast = m.lastName();
        // Typing after a failed check brings the hint back.
        if (m.nameError()) m.setNameError(std::nullopt);
    }
    // The same actions and bindings: the model's text goes in where it differs.
    _first->apply(firstValue());
    _last->apply(lastValue());
    if (m.nameShake() != _seenShake) {
        _seenShake = m.nameShake();
        // The count itself is the target, so going from 2 to 3 plays three swings in 0.4 s and
        // ends at rest.
        _travel.animateTo(_seenShake, kShake);
        // Each rejected attempt, the message is said (the check sets it before the shake).
        shakeRejected = m.nameError().has_value();
    }
    // Also true when one error replaces another: the fade keeps its target, but the line and the
    // fields' descriptions are renewed.
    if (m.nameError() != _seenError) {
        _seenError = m.nameError();
        _errorShown.animateTo(_seenError ? 1 : 0, kEase);
        update();
        describeError();
    }
    _submitOpacity.animateTo(canSubmit() ? 1 : 0.4, kEase);
    _submit->setEnabled(canSubmit());
    // Last, once the fields describe the new message. It depends on the shake and not on a changed
    // text, so the same error twice in a row is announced twice.
    if (shakeRejected) announceError();
}

bool NameEntry::showsError() const { return _model && _model->nameError().has_value(); }

// Must match where paintEvent() draws: centred, with its top at 28 + 48 + 14 = 90. toAlignedRect()
// rounds outwards to take in the whole text.
QRect NameEntry::messageRect() const {
    const QSizeF text = engine::TextLayout::measure(message(), messageStyle());
    const double top = kMargin + kFieldHeight + kRowGap;
    return QRectF((width() - text.width()) / 2, top, text.width(), text.height()).toAlignedRect();
}

void NameEntry::describeError() {
    // Found on either field, as the line under both says it; the fields say nothing more at rest.
    const QString said = _seenError.value_or(QString());
    for (GlassFieldContainer* field : {_first, _last})
        if (CaretTextField* edit = field->field()) edit->setAccessibleDescription(said);
}

void NameEntry::announceError() {
    if (!QAccessible::isActive() || !showsError()) return;
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(this);
    // The alert is found by its role, so its place among the child widgets doesn't matter.
    for (int i = 0; entry && i < entry->childCount(); ++i)
        if (QAccessibleInterface* child = entry->child(i); child && child->role() == QAccessible::AlertMessage) {
            QAccessibleEvent shown(child, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        }
}

void NameEntry::layoutRow() {
    // The shake moves the row but not the message, and its 8 stays within the margin of 28.
    // toRect() makes it move in whole pixels.
    const double dx = shakeOffset();
    const double x0 = kMargin + dx, y0 = kMargin;
    _first->setGeometry(QRectF(x0, y0, kFieldWidth, kFieldHeight).toRect());
    _last->setGeometry(QRectF(x0 + kFieldWidth + kSpacing, y0, kFieldWidth, kFieldHeight).toRect());
    _submit->setGeometry(QRectF(x0 + 2 * (kFieldWidth + kSpacing), y0, kFieldHeight, kFieldHeight).toRect());
    _first->setGlassFocus(_firstFocus.value());
    _last->setGlassFocus(_lastFocus.value());
    _submit->setOpacity(_submitOpacity.value());
}

void NameEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    engine::TextStyle style = messageStyle();
    style.color = messageColor();
    const QRectF line(0, kMargin + kFieldHeight + kRowGap, width(), height() - kMargin - kFieldHeight - kRowGap);
    engine::TextLayout::paint(p, line, message(), style, Qt::AlignHCenter | Qt::AlignTop, 1);
}

} // namespace vesk::host
