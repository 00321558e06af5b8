#pragma once

#include "app/config/components/glass_dialog.h"
#include "app/utils/url_launcher_utils.h"

#include <QImage>

namespace vesk {

class GlassButton;

// Offers the phone app: a QR code of its store page and two store badges. Shown with
// showVeskDialog; the close button closes it. `urls` opens the store page.
class GetMobileAppDialog : public GlassDialog {
    Q_OBJECT
public:
    explicit GetMobileAppDialog(UrlLauncherUtils urls, QWidget* parent = nullptr);

    // The phone app's page in the Android app store, which the QR code and the badge open.
    [[nodiscard]] static QString androidStoreUrl();
    // A QR code of `text`, black modules on white with a quiet zone of two modules, `side` pixels square.
    [[nodiscard]] static QImage qrCode(const QString& text, int side);

    [[nodiscard]] GlassButton* closeButton() const { return _close; }
    [[nodiscard]] GlassButton* appStoreBadge() const { return _appStore; }
    [[nodiscard]] GlassButton* googlePlayBadge() const { return _googlePlay; }

private:
    GlassButton* _buildAppStoreBadge();
    GlassButton* _buildGooglePlayBadge();
    static void _showIosComingSoon();
    void _launchAndroidUrl() const;

    UrlLauncherUtils _urls;
    GlassButton* _close = nullptr;
    GlassButton* _appStore = nullptr;
    GlassButton* _googlePlay = nullptr;
};

} // namespace vesk
