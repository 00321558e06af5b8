#pragma once

#include "app/config/components/glass_button.h"

namespace vesk {

// A clear glass pill for signing in with a provider: the provider's logo, then its name.
class SocialButton : public GlassButton {
    Q_OBJECT
public:
    struct Params {
        QString label; // the provider's name
        QColor color{Qt::black};
        double iconSize = 20;
        std::optional<double> height;
        bool loading = false;
    };

    explicit SocialButton(Params params, QWidget* parent = nullptr);

    // The logo square: dots while loading, else the provider's picture, else a drawn stand-in.
    [[nodiscard]] static QWidget* _buildIcon(const Params& params);
    [[nodiscard]] static QWidget* _buildFallbackIcon(const Params& params);

private:
    static GlassButton::Params glassParams(Params params);
};

} // namespace vesk
