#pragma once

#include "app/view/auth/setup_kit.h"
#include "app/view/auth/setup_services.h"

#include "engine/ticker.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>

class QAbstractButton;

namespace vesk {

class FadedContent;
class VeskText;

// What the speed page shows for a speed: words per minute against typing's 40.
struct SpeedResult {
    int wpm = 0;
    double ratio = 0;
    bool faster = false;
    QString multiple; // "1.5x", "3x"
    QString lead;     // "You just spoke" / "You just dictated"
    QString big;      // "1.5x faster!" / "45 words"
    QString tail;     // "than the average typing speed" / "without touching the keyboard"

    [[nodiscard]] static SpeedResult of(double wordsPerMinute, int words);
};

// Setup page 4: the practice's speed as a multiple of typing speed, or the words dictated; the
// user's number counts up while the page fades in.
class SetupSpeedPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReveal{1400};
    static constexpr int kTypingSpeed = 40;

    struct Params {
        double progress = 0;
        std::shared_ptr<const SetupStats> stats;
        SetupServices services;
    };
    explicit SetupSpeedPage(Params params, QWidget* parent = nullptr);
    ~SetupSpeedPage() override;

    [[nodiscard]] const SpeedResult& result() const { return _result; }
    // The user's card's value now.
    [[nodiscard]] QString shownValue() const;
    [[nodiscard]] double contentOpacity() const;
    [[nodiscard]] double reveal() const { return _r; }
    [[nodiscard]] SetupShell* shell() const { return _shell; }
    [[nodiscard]] QAbstractButton* continueButton() const { return _continue; }
    // The texts of the content from top to bottom.
    [[nodiscard]] QStringList texts() const;

signals:
    void back();
    void next();

private:
    void setReveal(double r);

    SpeedResult _result;
    double _r = 0;
    SetupShell* _shell = nullptr;
    FadedContent* _body = nullptr;
    VeskText* _value = nullptr;
    QAbstractButton* _continue = nullptr;
    engine::Animation _reveal;
};

} // namespace vesk
