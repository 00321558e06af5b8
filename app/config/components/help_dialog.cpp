/*
 * Builds the help form and keeps it a mirror of its HelpController. The chip and field handlers
 * only pass input to the controller; its changed signal runs sync(), which writes the state back
 * into the widgets, so the draft outlives the dialog. Attached pictures are decoded on a small
 * separate thread pool, cached by path and modification time, and handed to their tiles on the UI
 * thread. send() checks the draft, awaits the controller, then closes the dialog and announces the
 * result. Dialog, tiles and controller can go at different times, so whatever runs later holds a
 * QPointer and tests it first.
 */
#include "app/config/components/help_dialog.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/support_dialog_parts.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/utils/snackbar_utils.h"

#include "engine/async.h"
#include "engine/colors.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "engine/svg_icon.h"

#include <QCache>
#include <QCoroTask>
#include <QDateTime>
#include <QFileInfo>
#include <QThreadPool>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {
namespace {

namespace parts = support_dialog;

const VeskTextTheme& roles() { return VeskTheme::lightTheme().textTheme; }

// Colour and weight change together, so sync() gives a label a whole new style instead of altering
// one part of it.
engine::TextStyle chipLabel(bool selected) {
    engine::TextStyle s = withColor(roles().bodyMedium, selected ? QColor::fromRgba(brandTeal()) : parts::kGrey);
    s.weight = selected ? 700 : 400;
    return s;
}

// A chip's label, as wide as its bold form, so selecting it never cuts it.
VeskText* chipText(const QString& text) {
    auto* label = new VeskText(text, chipLabel(false));
    // Measured in the bold style although the label starts in the plain one. A bold advance of
    // 61.3 px is rounded up to 62, and 2 px of slack make it 64.
    label->setMinimumWidth(int(std::ceil(QFontMetricsF(engine::TextLayout::font(chipLabel(true))).horizontalAdvance(text))) + 2);
    return label;
}

// The round remove button: black at 70 % with a white 12 px close mark.
class RemoveButton final : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        // The button shows no text, so this name is what a screen reader has to announce.
        setAccessibleName(QStringLiteral("Remove"));
        // Tab reaches the button, but a click does not give it the focus.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One kept picture for every thumbnail's button: a frame copies it instead of filling an
        // antialiased circle, which Qt splits across its thread pool at pixel ratio 2.
        const QString close = VeskAssets::of(this).path(QStringLiteral("icons/close.svg"));
        // The key is the same for all instances, so the drawing may depend on nothing that differs
        // between them. The size is fixed at 20 x 20 for the same reason.
        engine::PictureCache::paint(p, QByteArrayLiteral("help-remove-button"), QRectF(rect()), [&close](QPainter& q) {
            q.setRenderHint(QPainter::Antialiasing);
            q.setPen(Qt::NoPen);
            q.setBrush(engine::colors::withOpacity(Qt::black, 0.7));
            q.drawEllipse(QRectF(0, 0, 20, 20));
            // Centred: (20 - 12) / 2 leaves 4 px on each side of the mark.
            engine::SvgIcon::paint(q, QRectF(4, 4, 12, 12), close, Qt::white);
        });
    }
};

const char* introFor(HelpDialogType type) {
    return type == HelpDialogType::reportIssue
               ? "Run into an issue? Tell us what's going on below and we'll look into it."
               : "Got ideas or thoughts to improve Vesk? Share them here with us.";
}

void toast(const char* message, SnackbarType type) {
    SnackbarUtils::showResponsiveSnackBar(QString::fromUtf8(message), type);
}

// Used while the base class is being constructed, before any HelpDialog member exists; that is why
// it is a free function that needs only the box.
GlassDialog::Params frame(QWidget* box) {
    GlassDialog::Params params;
    params.child = box;
    params.radius = parts::kRadius;
    return params;
}

// The width is fixed but the height only capped: a short form may stay lower, and a long one is
// taken up by the scrolling body. The box starts without a parent, and the constructor reaches it
// again through child().
QWidget* makeBox() {
    auto* box = new QWidget;
    box->setFixedWidth(parts::kWidth);
    box->setMaximumHeight(parts::kMaxHeight);
    return box;
}

} // namespace

namespace {

// Thumbnails left to right, wrapping onto a new line when the next no longer fits.
class WrappingRow final : public QLayout {
public:
    WrappingRow(QWidget* parent, int gap) : QLayout(parent), _gap(gap) { setContentsMargins(0, 0, 0, 0); }
    // A QLayout subclass has to free its own items. takeAt(0) hands them over one by one until the
    // empty list gives null. The widgets in them belong to their parent widget and are not deleted
    // here.
    ~WrappingRow() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { _items.append(item); }
    [[nodiscard]] int count() const override { return int(_items.size()); }
    // value() gives null for an index outside the list, which is the end mark Qt expects from
    // itemAt().
    [[nodiscard]] QLayoutItem* itemAt(int i) const override { return _items.value(i); }
    // The range is tested first because QList::takeAt() requires a valid index, while QLayout
    // callers may ask past the end.
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr; }
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // A dry run of the same placement setGeometry() uses, so the height asked for and the height
    // filled agree.
    [[nodiscard]] int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    // The largest single item, not the sum: the row may shrink until one thumbnail stands on each
    // line. The height really needed comes from heightForWidth().
    [[nodiscard]] QSize minimumSize() const override {
        QSize widest;
        for (QLayoutItem* item : _items) widest = widest.expandedTo(item->minimumSize());
        return widest;
    }
    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        (void)place(rect, true);
    }

private:
    // The height the items take in `rect`'s width; placed there when `apply`.
    int place(const QRect& rect, bool apply) const {
        // With 70 px tiles, a gap of 8 and a width of 226, three fit: they start at 0, 78 and 156,
        // and 156 + 70 = 226. The fourth would start at 234, so it goes to x = 0, y = 78, and the
        // height returned is 78 + 70 = 148.
        int x = rect.x(), y = rect.y(), line = 0;
        for (QLayoutItem* item : _items) {
            // An item whose widget is hidden takes neither room nor a gap.
            if (item->isEmpty()) continue;
            const QSize size = item->sizeHint();
            // The first item of a line is never wrapped, so one wider than the row still gets a
            // place and leaves no empty line above it. QRect::right() is x + width - 1, hence the
            // + 1.
            if (x > rect.x() && x + size.width() > rect.right() + 1) {
                x = rect.x();
                y += line + _gap;
                line = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + _gap;
            line = std::max(line, size.height());
        }
        // No gap follows the last line, and a row without items is 0 high.
        return y + line - rect.y();
    }

    QList<QLayoutItem*> _items;
    int _gap;
};

// Read at twice the tile's side, enough for the densest screen.
QImage readThumbnail(const QString& path) {
    QImageReader reader(path);
    // Turns the picture by the orientation stored in the file. This happens in read(), while
    // size() reports the size before turning; as the tile is square, the scale below is the same
    // either way.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid()) {
        const double side = AttachmentThumbnail::kSide * 2;
        // The larger ratio brings the shorter side to 140, so the picture covers the tile. For
        // 1920 x 1080 it is max(0.073, 0.130) = 0.130, which gives about 249 x 140.
        const double scale = std::max(side / full.width(), side / full.height());
        // Set before read(), so a format that can decode at a reduced size never unpacks the full
        // picture. A ratio of 1 or more is skipped, so small pictures are not enlarged.
        if (scale < 1) reader.setScaledSize((QSizeF(full) * scale).toSize());
    }
    QImage image = reader.read();
    // A file that cannot be read passes on as a null image; it is cached like the others, and the
    // tile draws its broken mark for it.
    if (image.isNull()) return image;
    // Covers the case where the reader could not tell the size beforehand and the picture came in
    // full. One already reduced, or small from the start, is returned unchanged below.
    const QSize small = image.size().scaled(QSize(AttachmentThumbnail::kSide * 2, AttachmentThumbnail::kSide * 2),
                                            Qt::KeepAspectRatioByExpanding);
    return small.width() < image.width() ? image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : image;
}

// By path and modification time; a null image for a file that cannot be drawn. UI thread only.
QCache<QString, QImage>& thumbnailCache() {
    // Entries are inserted with the default cost of 1, so the limit means 64 pictures; beyond it
    // the least recently used ones go.
    static QCache<QString, QImage> cache(64);
    return cache;
}

// Qt's own image scaling and drawing share the global pool and wait for it: the reads keep to
// a pool of their own.
QThreadPool& readers() {
    // Created at the first read and never deleted, so no pool destructor waits at exit for reads
    // still running.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Two files are decoded at a time; further ones wait in the pool's queue.
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// A file changed on disk gets a new key, such as "/a/b.png@1000" turning into "/a/b.png@2000", and
// is read again. The entry under the old key is left to age out of the cache.
QString cacheKey(const QString& path) {
    return path + QLatin1Char('@') + QString::number(QFileInfo(path).lastModified().toMSecsSinceEpoch());
}

} // namespace

AttachmentThumbnail::AttachmentThumbnail(const QString& path, QWidget* parent)
    : QWidget(parent), _remove(new RemoveButton(this)) {
    setFixedSize(kSide, kSide);
    // 70 - 20 - 4 puts the button at x = 46, 4 px from the right edge as it is from the top.
    _remove->move(kSide - 20 - 4, 4);
    const QString key = cacheKey(path);
    // On a hit the tile is complete when the constructor returns and loaded() is not emitted. A
    // caller has to look at isLoading() before waiting for that signal.
    if (const QImage* cached = thumbnailCache().object(key)) {
        _image = *cached;
        _loading = false;
        return;
    }
    // The tile may be deleted while its file is being read. The worker only carries this guard
    // along; it is tested in the queued call, on the UI thread, where the tile lives.
    QPointer<AttachmentThumbnail> self(this);
    readers().start([self, path, key] {
        const QImage image = readThumbnail(path);
        // The call is addressed to qApp rather than to the tile, so a finished read still reaches
        // the cache when the tile has gone.
        QMetaObject::invokeMethod(
            qApp,
            [self, key, image] {
                // The cache owns the QImage object made here. Its pixels are shared with `image`,
                // not copied.
                thumbnailCache().insert(key, new QImage(image));
                if (self) self->showPicture(image);
            },
            Qt::QueuedConnection);
    });
}

// Runs for a failed read too: not loading with a null image is the state paintEvent() draws as
// broken, and loaded() then means finished, not drawable.
void AttachmentThumbnail::showPicture(const QImage& image) {
    _image = image;
    _loading = false;
    update();
    emit loaded();
}

void AttachmentThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel inwards, so the 1 px outline covers whole pixels and is not cut at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    if (_loading) {
        p.fillPath(shape, parts::kHairline);
    } else if (_image.isNull()) {
        p.fillPath(shape, parts::kHairline);
        engine::SvgIcon::paint(p, QRectF((kSide - 26) / 2.0, (kSide - 26) / 2.0, 26, 26),
                               VeskAssets::of(this).path(QStringLiteral("icons/photo.broken.svg")), parts::kGrey);
    } else {
        // Scaled and rounded once per pixel ratio; each frame copies the result.
        const QByteArray key = "attachment-thumbnail/" + QByteArray::number(_image.cacheKey());
        // The hairline too: stroked each frame it would be an antialiased path a thumbnail.
        engine::PictureCache::paint(p, key, QRectF(rect()), [&](QPainter& q) {
            q.setRenderHint(QPainter::SmoothPixmapTransform);
            {
                // The clip has to end before the outline is drawn, or the outer half of the stroke
                // would be cut away.
                const engine::PainterStateGuard clipped(q);
                q.setClipPath(shape);
                // Covers the box and cuts the overhang evenly: 249 x 140 in the 69 x 69 box
                // becomes about 123 x 69, with some 27 px lost at the left and at the right.
                const QSizeF s = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
                q.drawImage(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), _image);
            }
            q.setPen(QPen(parts::kHairline, 1));
            q.setBrush(Qt::NoBrush);
            q.drawPath(shape);
        });
        // The cached picture has its outline already; the stroke below is for the loading and
        // broken tiles.
        return;
    }
    p.setPen(QPen(parts::kHairline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// Creates all sections once, in their order on screen, whether they will show or not. Texts left
// empty here and the visibility of the sections come from sync() at the end.
HelpDialog::HelpDialog(HelpController& controller, QWidget* parent)
    : GlassDialog(frame(makeBox()), parent), _controller(&controller) {
    QWidget* box = child();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _title = VeskText::heading(QString(), parts::titleStyle(), 2);
    column->addWidget(parts::header(_title, &_close));

    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(parts::kInset, parts::kInset, parts::kInset, parts::kInset);
    content->setSpacing(0);
    _intro = new VeskText(QString(), parts::introStyle());
    _intro->setMaxLines(0);
    content->addWidget(_intro);
    content->addSpacing(24);

    auto* tabs = new QWidget;
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(8);
    for (auto [type, label] : {std::pair{HelpDialogType::reportIssue, "Report an issue"},
                               std::pair{HelpDialogType::shareFeedback, "Share feedback"}}) {
        auto* text = chipText(QString::fromLatin1(label));
        GlassChip::Params p;
        p.child = text;
        p.padding = QMarginsF(16, 8, 16, 8);
        p.subtle = true;
        p.checkable = true;
        auto* chip = new GlassChip(p);
        // Qt applies this among buttons with the same parent, so the tabs and the request chips
        // each need a container of their own; in a common one, choosing a request type would
        // uncheck the tab.
        chip->setAutoExclusive(true);
        // clicked is not emitted when code merely changes the checked state, unlike toggled.
        connect(chip, &QAbstractButton::clicked, this, [this, type = type] {
            if (_controller) _controller->setDialogType(type);
        });
        tabRow->addWidget(chip);
        _tabs[type] = chip;
        _tabLabels[type] = text;
    }
    tabRow->addStretch(1);
    content->addWidget(tabs);
    content->addSpacing(24);

    _requestSection = new QWidget;
    auto* request = new QVBoxLayout(_requestSection);
    // The space below belongs to the section itself, so it vanishes when sync() hides the section.
    // The attachments do the same with their 16 px.
    request->setContentsMargins(0, 0, 0, 20);
    request->setSpacing(0);
    request->addWidget(new VeskText(QStringLiteral("Request Type"), parts::labelStyle()));
    request->addSpacing(10);
    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    for (RequestType type : {RequestType::issue, RequestType::bug, RequestType::featureRequest, RequestType::other}) {
        auto* text = chipText(displayName(type));
        GlassChip::Params p;
        p.child = text;
        p.padding = QMarginsF(14, 6, 14, 6);
        p.checkable = true;
        auto* chip = new GlassChip(p);
        chip->setAutoExclusive(true);
        connect(chip, &QAbstractButton::clicked, this, [this, type] {
            if (_controller) _controller->setRequestType(type);
        });
        chipRow->addWidget(chip);
        _requestChips[type] = chip;
        _requestLabels[type] = text;
    }
    chipRow->addStretch(1);
    request->addWidget(chips);
    content->addWidget(_requestSection);

    _messageLabel = new VeskText(QString(), parts::labelStyle());
    content->addWidget(_messageLabel);
    content->addSpacing(8);
    _message = new QPlainTextEdit;
    content->addWidget(parts::textArea(_message, QString()));
    // Also emitted when sync() sets the text. The text then equals the controller's message, and
    // sync() writes only on a difference, which ends the round trip.
    connect(_message, &QPlainTextEdit::textChanged, this, [this] {
        if (_controller) _controller->setMessage(_message->toPlainText());
    });
    content->addSpacing(16);

    _attachmentSection = new QWidget;
    auto* attachments = new QVBoxLayout(_attachmentSection);
    attachments->setContentsMargins(0, 0, 0, 16);
    attachments->setSpacing(0);
    attachments->addWidget(new VeskText(QStringLiteral("Attachments"), parts::labelStyle()));
    attachments->addSpacing(8);
    _thumbnailRow = new QWidget;
    // Given a parent widget, a layout installs itself there and is owned by it. syncThumbnails()
    // finds it again through layout().
    new WrappingRow(_thumbnailRow, 8);
    attachments->addWidget(_thumbnailRow);
    content->addWidget(_attachmentSection);

    _accountNote = new parts::NoteBox(QStringLiteral("icons/info.circle.fill.svg"),
                                      QStringLiteral("We may contact you on your account email if we need more details."),
                                      QColor::fromRgba(brandTeal()));
    content->addWidget(_accountNote);
    _contactSection = new QWidget;
    auto* contact = new QVBoxLayout(_contactSection);
    contact->setContentsMargins(0, 0, 0, 0);
    contact->setSpacing(0);
    _contactLabel = new VeskText(QString(), parts::labelStyle());
    contact->addWidget(_contactLabel);
    _relayNote = new VeskText(QStringLiteral("Your account uses a private relay address, which may not receive our "
                                             "reply. Leave blank to use it anyway."),
                              withColor(roles().bodySmall, parts::kGrey));
    _relayNote->setMaxLines(0);
    _relayNote->setContentsMargins(0, 4, 0, 0);
    contact->addWidget(_relayNote);
    contact->addSpacing(8);
    _contact = new QLineEdit;
    _contactSurface = parts::lineField(_contact, QStringLiteral("Enter an email we can reach you at"));
    contact->addWidget(_contactSurface);
    connect(_contact, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (_controller) _controller->setContactEmail(text);
    });
    _contactError = new VeskText(QStringLiteral("Please enter a valid email address"), parts::noteStyle(parts::kRed));
    _contactError->setContentsMargins(4, 6, 0, 0);
    contact->addWidget(_contactError);
    content->addWidget(_contactSection);
    content->addStretch(1);
    // The stretch gives the spare height to the body, so the header and the bar stay in place
    // while the form scrolls.
    column->addWidget(parts::scrolling(body), 1);

    auto* bar = new parts::BottomBar;
    GlassButton::Params attach;
    attach.icon = QStringLiteral("icons/paperclip.svg");
    attach.size = GlassSize::medium;
    attach.tone = GlassTone::clear;
    attach.ink = parts::kGrey;
    attach.padding = QMarginsF();
    attach.tooltip = QStringLiteral("Attach screenshots");
    _attach = new GlassButton(attach);
    connect(_attach, &QAbstractButton::clicked, this, [this] {
        if (_controller) engine::fireAndForget(_controller->pickImages(), "HelpDialog: picking screenshots");
    });
    bar->row()->addWidget(_attach);
    bar->row()->addStretch(1);
    GlassButton::Params send;
    send.label = QStringLiteral("Send Message");
    send.size = GlassSize::medium;
    send.tone = GlassTone::solid;
    send.width = 150;
    _send = new GlassButton(send);
    // `this->` is needed because the local Params named `send` hides the method.
    connect(_send, &QAbstractButton::clicked, this, [this] { engine::fireAndForget(this->send(), "HelpDialog: sending"); });
    bar->row()->addWidget(_send);
    column->addWidget(bar);

    // Connected to the dialog as receiver, so the link ends when either object is destroyed.
    connect(&controller, &engine::ChangeNotifier::changed, this, &HelpDialog::sync);
    // The first state has to be fetched by hand, as no change announces it; a draft left in the
    // controller gets back into the fields here.
    sync();
}

// Read from the widget tree at each call. syncThumbnails() takes old tiles out of the tree, so
// they are missing here even before they are deleted.
QList<AttachmentThumbnail*> HelpDialog::thumbnails() const {
    return _thumbnailRow->findChildren<AttachmentThumbnail*>(QString(), Qt::FindDirectChildrenOnly);
}

// Writes the state as a whole instead of tracking what changed. The two text fields and the
// thumbnails are compared first, because writing those again would disturb the user or repeat
// work.
void HelpDialog::sync() {
    if (!_controller) return;
    const HelpController& c = *_controller;
    const HelpDialogType type = c.dialogType();
    const bool issue = type == HelpDialogType::reportIssue;
    _title->setText(issue ? QStringLiteral("Report an issue") : QStringLiteral("Share Feedback"));
    _intro->setText(QString::fromUtf8(introFor(type)));
    for (auto& [t, chip] : _tabs) {
        chip->setSelected(t == type);
        _tabLabels[t]->setTextStyle(chipLabel(t == type));
    }
    _requestSection->setVisible(issue);
    for (auto& [t, chip] : _requestChips) {
        chip->setSelected(t == c.requestType());
        _requestLabels[t]->setTextStyle(chipLabel(t == c.requestType()));
    }
    _messageLabel->setText(issue ? QStringLiteral("Details") : QStringLiteral("Message"));
    _message->setPlaceholderText(issue ? QStringLiteral("Describe the issue in detail, and attach any screenshots...")
                                       : QStringLiteral("How can we make Vesk better for you?"));
    // The fields are named by the labels above them; the contact field's error is its description
    // while it shows.
    _message->setAccessibleName(_messageLabel->text());
    // setPlainText() puts the cursor at the start and clears the undo history, so it must not run
    // for the keystroke that caused this very call.
    if (_message->toPlainText() != c.message()) _message->setPlainText(c.message());
    syncThumbnails();

    const bool field = c.showsContactEmailField();
    // The note and the contact section exclude each other: one of them is shown at any time.
    _accountNote->setVisible(!field);
    _contactSection->setVisible(field);
    _contactLabel->setText(c.suggestsContactEmail() ? QStringLiteral("Contact email (optional)")
                                                    : QStringLiteral("Contact email"));
    _relayNote->setVisible(c.suggestsContactEmail());
    // As with the message: setting an equal text again would move the cursor to the end in the
    // middle of an edit.
    if (_contact->text() != c.contactEmail()) _contact->setText(c.contactEmail());
    const bool invalid = c.contactEmailInvalid();
    _contactSurface->setState(invalid ? GlassFieldState::error : GlassFieldState::rest);
    _contactError->setVisible(invalid);
    _contact->setAccessibleName(_contactLabel->text());
    _contact->setAccessibleDescription(invalid ? _contactError->text() : QString());
    // Taken from the controller, so a dialog opened while a send is under way shows it too.
    _send->setLoading(c.sendStatus().status == Status::loading);
}

void HelpDialog::syncThumbnails() {
    const QStringList& now = _controller->attachments();
    _attachmentSection->setVisible(!now.isEmpty());
    // sync() comes here for changes that have nothing to do with attachments; without this test
    // the tiles would be rebuilt each time.
    if (now == _shownAttachments) return;
    _shownAttachments = now;
    for (auto* old : thumbnails()) {
        old->hide();
        // The click that removed a picture may still be running inside this tile's button, so
        // deletion has to wait for the event loop. Leaving the parent takes the tile out of the
        // layout and out of thumbnails() at once; it is hidden first because a widget without a
        // parent is a window.
        old->setParent(nullptr);
        old->deleteLater();
    }
    QLayout* row = _thumbnailRow->layout();
    for (int i = 0; i < now.size(); ++i) {
        auto* thumb = new AttachmentThumbnail(now[i], _thumbnailRow);
        // The index stays right for the life of the tile, as a changed list replaces all tiles.
        // After the first of three is removed, the former second is built anew with index 0.
        connect(thumb->removeButton(), &QAbstractButton::clicked, this, [this, i] {
            if (_controller) _controller->removeAttachment(i);
        });
        row->addWidget(thumb);
    }
}

// The checks stop at the first that fails, with its toast, and nothing is sent. The controller is
// read through a local guard, so nothing after the wait depends on the dialog's members.
QCoro::Task<void> HelpDialog::send() {
    QPointer<HelpController> controller = _controller;
    if (!controller) co_return;
    const bool issue = controller->dialogType() == HelpDialogType::reportIssue;
    if (controller->message().trimmed().isEmpty()) {
        toast(issue ? "Please describe the issue in detail." : "Please enter your feedback message.",
              SnackbarType::error);
        co_return;
    }
    const QString contact = controller->contactEmail().trimmed();
    // An empty address is an error only where one is required; an address that was typed is
    // checked below even where it is optional.
    if (contact.isEmpty() && controller->requiresContactEmail()) {
        toast("Please enter a contact email.", SnackbarType::error);
        co_return;
    }
    if (!contact.isEmpty() && !HelpController::isEmailAddress(contact)) {
        toast("Please enter a valid email address.", SnackbarType::error);
        co_return;
    }
    // A coroutine does not keep its object alive, so after the wait the dialog is reached through
    // this guard alone.
    QPointer<HelpDialog> self(this);
    auto sending = controller->sendMessage();
    co_await sending;
    // Closed meanwhile: the send went on, and its result is not announced.
    if (!self || !controller) co_return;
    // A dialog already on its way out counts as closed: it is not closed twice, and no toast
    // appears.
    VeskDialog* dialog = VeskDialog::of(self);
    if (dialog == nullptr || dialog->isClosing()) co_return;
    (void)closeVeskDialog(self);
    // The outcome is read from the controller's status; anything but completed is reported as a
    // failure.
    if (controller->sendStatus().status == Status::completed)
        toast("Message sent successfully", SnackbarType::success);
    else
        toast("Failed to send request. Please try again later.", SnackbarType::error);
}

QCoro::Task<void> HelpDialog::show(QWidget* context, HelpController& controller) {
    // The builder below holds this guard instead of the reference. Should the controller be gone
    // when it runs, it returns an empty widget in place of the form.
    QPointer<HelpController> form(&controller);
    auto shown = showVeskDialog(context, [form](QWidget*) -> QWidget* {
        return form ? new HelpDialog(*form) : new QWidget;
    });
    (void)co_await shown;
}

HelpButton::HelpButton(HelpController* controller, QWidget* parent) : QWidget(parent), _controller(controller) {
    auto* layout = new QVBoxLayout(this);
    // The pill's shadow falls below its face: room for it, or the widget's edge cuts it off.
    layout->setContentsMargins(0, 0, 0, kShadowRoom);
    GlassButton::Params p;
    p.label = QStringLiteral("Support & Feedback");
    p.icon = QStringLiteral("icons/questionmark.circle.svg");
    p.size = GlassSize::small;
    p.tone = GlassTone::clear;
    _button = new GlassButton(p);
    layout->addStretch(1);
    layout->addWidget(_button, 0, Qt::AlignLeft | Qt::AlignBottom);
    connect(_button, &QAbstractButton::clicked, this, [this] {
        // Resolved at each click. A controller given at construction that has since gone is
        // replaced by the app's, just as when none was given; with neither, the click does
        // nothing.
        HelpController* form = _controller;
        if (form == nullptr) {
            MyApp* app = MyApp::of(this);
            form = app ? app->helpController() : nullptr;
        }
        if (form) engine::fireAndForget(HelpDialog::show(this, *form), "HelpButton: the help dialog");
    });
}

} // namespace vesk
