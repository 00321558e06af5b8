#pragma once

#include "host/channels/helper_panel.h"
#include "host/glass/glass_button.h"

#include <QIcon>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace vesk::host {

// What one helper card says and shows; built once per card.
struct HelperCardContent {
    HelperKind kind = HelperKind::Accessibility;
    QString sentence;
    QString rowName; // the application (accessibility) or the input device (microphone)
    QString hint;
    QIcon appIcon; // none: the application's initial on the accent colour
    QString appName;
    bool dark = false;

    // Only the accessibility card's row drags the application.
    [[nodiscard]] bool rowDrags() const { return kind == HelperKind::Accessibility; }
};

// The application's name as the desktop shows it: the display name, else the name, else "Vesk".
[[nodiscard]] QString helperAppName();
// The texts of a card. `inputDevice` is the default input's name when the sound server knows
// one: Linux sound settings have no switch per application, so the microphone card names the
// device to choose instead.
[[nodiscard]] HelperCardContent helperCardContent(HelperKind kind, const QString& appName,
                                                  const std::optional<QString>& inputDevice, bool dark);

// Paints the card filling `card` (452 × 112): material, icon and sentence, and the row as the
// settings list shows it; the close button is a GlassButton of `closeButtonStyle` over
// `closeButtonRect`. A stateless painter: the window owns state and input.
class HelperCardPainter {
public:
    static constexpr double kWidth = 452;
    static constexpr double kHeight = 112;

    static void paint(QPainter& painter, const QRectF& card, const HelperCardContent& content);
    // The application's icon, or its initial on the accent colour.
    static void paintAppIcon(QPainter& painter, const QRectF& rect, const HelperCardContent& content);
    [[nodiscard]] static QRectF closeButtonRect(const QRectF& card);
    // Host glass, "button" in the light appearance and "clear" in the dark one, its cross in the
    // card's secondary ink.
    [[nodiscard]] static GlassButtonStyle closeButtonStyle(bool dark);
    [[nodiscard]] static QString closeSymbolPath();
    [[nodiscard]] static QSizeF closeSymbolSize() { return {9, 9}; }
    [[nodiscard]] static QRectF rowRect(const QRectF& card);
    [[nodiscard]] static double cornerRadius() { return 14; }
};

} // namespace vesk::host
