#pragma once

#include "app/config/components/glass_control.h"
#include "app/models/data/learning_data.h"
#include "engine/scheduler.h"

#include <QAbstractButton>
#include <QWidget>

#include <chrono>
#include <vector>

namespace vesk {

class CrossFade;
class UrlLauncherUtils;
class VeskText;

// One resource: its icon on a tinted square, the title and a line of kind and length; a click
// anywhere opens its link. Without a link it is shown all the same but does not act as one.
class LearningItem : public GlassControl {
    Q_OBJECT
public:
    explicit LearningItem(const LearningResource& resource, QWidget* parent = nullptr);
    [[nodiscard]] const LearningResource& resource() const { return _resource; }
    [[nodiscard]] bool hasLink() const { return !_resource.url.isEmpty(); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LearningResource _resource;
};

// The Home tab's right column: the learning resources, and a tip that changes every 8 s (also
// while another tab shows), cross-fading in 500 ms.
class LearningCenterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTipPeriod{8000};
    static constexpr std::chrono::milliseconds kTipFade{500};

    LearningCenterPanel(const LearningLinks& links, const UrlLauncherUtils& urls, QWidget* parent = nullptr);
    ~LearningCenterPanel() override;

    [[nodiscard]] int tipIndex() const { return _tipIndex; }
    [[nodiscard]] QString tipText() const;
    [[nodiscard]] const std::vector<LearningItem*>& items() const { return _items; }
    [[nodiscard]] CrossFade* tipCard() const { return _tip; }

private:
    void startTipTimer();
    [[nodiscard]] QWidget* makeTipCard(int index) const;

    std::vector<LearningItem*> _items;
    CrossFade* _tip;
    int _tipIndex = 0;
    engine::TaskHandle _tipTimer;
};

} // namespace vesk
