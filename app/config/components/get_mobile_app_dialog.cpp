#include "app/config/components/get_mobile_app_dialog.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/snackbar_utils.h"
#include "app/utils/url_launcher_utils.h"
#include "engine/async.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <qrencode.h>

#include <memory>

namespace vesk {

namespace {

constexpr const char* kStoreHost = "play.google.com";
constexpr const char* kAppId = "com.vesk.voiceapp";

engine::TextStyle badgeText(const QString& family, double size, int weight, double letterSpacing = 0) {
    engine::TextStyle s;
    s.family = family; // where the font is missing, the platform's fallback
    s.pixelSize = size;
    s.weight = weight;
    s.letterSpacing = letterSpacing;
    s.lineHeight = 1.1;
    s.color = Qt::white;
    return s;
}

// The badge's content: a logo, then a small line over a larger one.
QWidget* badgeContent(QWidget* logo, int gap, const QString& family, const QString& small, const QString& big) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(logo, 0, Qt::AlignVCenter);
    row->addSpacing(gap);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addWidget(new VeskText(small, badgeText(family, 7.5, 500)));
    lines->addWidget(new VeskText(big, badgeText(family, 13, 700, -0.2)));
    row->addLayout(lines);
    row->addStretch(1);
    return content;
}

QCoro::Task<void> openStorePage(UrlLauncherUtils urls) {
    auto opened = urls.openUrl(GetMobileAppDialog::androidStoreUrl());
    (void)co_await opened; // a link the desktop cannot open does nothing visible
}

GlassDialog::Params frameParams() {
    GlassDialog::Params params;
    params.shape = DialogShape::all(32);
    return params;
}

} // namespace

QString GetMobileAppDialog::androidStoreUrl() {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(kStoreHost));
    url.setPath(QStringLiteral("/store/apps/details"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(kAppId));
    url.setQuery(query);
    return url.toString();
}

QImage GetMobileAppDialog::qrCode(const QString& text, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QByteArray data = text.toUtf8();
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(data.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (!code) return image;
    const int modules = code->width;
    const int quiet = 4; // what scanners need around the code
    const int unit = std::max(1, side / (modules + 2 * quiet));
    const int offset = (side - unit * modules) / 2;
    QPainter p(&image);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                p.fillRect(offset + x * unit, offset + y * unit, unit, unit, Qt::black);
    return image;
}

GetMobileAppDialog::GetMobileAppDialog(UrlLauncherUtils urls, QWidget* parent)
    : GlassDialog(frameParams(), parent), _urls(std::move(urls)) {
    const auto& theme = VeskTheme::lightTheme();
    auto* box = new QWidget;
    box->setFixedWidth(400);
    // Made first, as it is read first (top right): the keyboard reaches it before the badges.
    GlassButton::Params close;
    close.icon = QStringLiteral("icons/close.svg");
    close.size = GlassSize::small;
    close.tone = GlassTone::clear;
    close.ink = theme.colorScheme.tertiary;
    close.padding = QMarginsF();
    _close = new GlassButton(close, box);
    _close->setAccessibleName(QStringLiteral("Close"));
    connect(_close, &GlassButton::clicked, this, [this] { closeVeskDialog(this); });
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addSpacing(8);

    engine::TextStyle titleStyle = theme.textTheme.titleMedium;
    titleStyle.weight = 900;
    titleStyle.color = Qt::black;
    titleStyle.pixelSize = 20;
    titleStyle.letterSpacing = -0.6;
    auto* title = new VeskText(QStringLiteral("Get the Vesk mobile app"), titleStyle);
    title->setObjectName(QStringLiteral("mobileAppTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(32);

    auto* qr = new VeskImage(qrCode(androidStoreUrl(), 380), QSizeF(190, 190), VeskImage::Fit::cover, 12);
    qr->setObjectName(QStringLiteral("mobileAppQr"));
    column->addWidget(qr, 0, Qt::AlignHCenter);
    column->addSpacing(32);

    engine::TextStyle hintStyle = withColor(theme.textTheme.bodyMedium, theme.colorScheme.tertiary);
    hintStyle.pixelSize = 13;
    hintStyle.lineHeight = 1.45;
    auto* hint =
        new VeskText(QStringLiteral("Scan this QR code with your phone's camera or QR code scanner app"), hintStyle);
    hint->setMaxLines(0);
    hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint->setContentsMargins(16, 0, 16, 0);
    column->addWidget(hint);
    column->addSpacing(32);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(0);
    badges->addStretch(1);
    _appStore = _buildAppStoreBadge();
    badges->addWidget(_appStore);
    badges->addSpacing(12);
    _googlePlay = _buildGooglePlayBadge();
    badges->addWidget(_googlePlay);
    badges->addStretch(1);
    column->addLayout(badges);
    column->addSpacing(8);
    layout()->addWidget(box);

    _close->setObjectName(QStringLiteral("mobileAppClose"));
    _close->resize(_close->sizeHint());
    _close->move(400 - 32 - _close->width(), 32);
    _close->raise();
}

namespace {
// A store badge: dark glass, 140 x 44, corners of 12.
GlassButton* storeBadge(double inset, QWidget* content, std::function<void()> onPressed) {
    GlassButton::Params badge;
    badge.tone = GlassTone::dark;
    badge.size = GlassSize::large;
    badge.width = 140;
    badge.height = 44;
    badge.radius = 12;
    badge.padding = QMarginsF(inset, 0, inset, 0);
    badge.child = content;
    auto* button = new GlassButton(badge);
    QObject::connect(button, &GlassButton::clicked, button, std::move(onPressed));
    return button;
}
} // namespace

GlassButton* GetMobileAppDialog::_buildAppStoreBadge() {
    return storeBadge(12,
                      badgeContent(new VeskIcon(QStringLiteral("icons/apple.svg"), 24, Qt::white), 6,
                                   QStringLiteral("SF Pro Text"), QStringLiteral("Coming soon on"),
                                   QStringLiteral("App Store")),
                      [] { _showIosComingSoon(); });
}

GlassButton* GetMobileAppDialog::_buildGooglePlayBadge() {
    return storeBadge(10,
                      badgeContent(new VeskIcon(QStringLiteral("icons/store_play.svg"), 18, Qt::white), 8,
                                   QStringLiteral("Roboto"), QStringLiteral("GET IT ON"),
                                   QStringLiteral("Google Play")),
                      [this] { _launchAndroidUrl(); });
}

void GetMobileAppDialog::_showIosComingSoon() {
    SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Vesk for iOS is coming soon! Stay tuned."),
                                          SnackbarType::success);
}

void GetMobileAppDialog::_launchAndroidUrl() const {
    engine::fireAndForget(openStorePage(_urls), "GetMobileAppDialog.launchAndroidUrl");
}

} // namespace vesk
