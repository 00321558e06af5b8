#pragma once

#include "engine/subtree_fade.h"
#include "engine/ticker.h"
#include "host/voice_intro/intro_controls.h"
#include "host/voice_intro/intro_motion.h"
#include "host/voice_intro/intro_style.h"
#include "host/voice_intro/voice_intro_controller.h"
#include "host/voice_intro/voice_intro_model.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::host {

class GlassButton;
class LanguageCard;
class NameEntry;

// An input panel coming or going: its subtree drawn faded and lowered while it moves.
class IntroInputSlot final : public QWidget {
    Q_OBJECT
public:
    IntroInputSlot(QWidget* content, double travel, QWidget* parent);
    void setProgress(double progress); // 0 gone, 1 in place
    [[nodiscard]] QWidget* content() const { return _fade.content(); }
    [[nodiscard]] double progress() const { return _progress; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    engine::SubtreeFade _fade{this};
    double _travel;
    double _progress = 1;
};

// The whole intro screen over the model: backdrop, brand mark, typed wordmark, tagline, Get
// Started, the conversation (captions, name entry, language card) and the controls. It decides
// nothing: each transition follows one model field.
class VoiceIntroView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCaptionWidth = 720;

    VoiceIntroView(VoiceIntroModel& model, VoiceIntroActions actions, QString iconFolder, QWidget* parent = nullptr);
    ~VoiceIntroView() override;

    // What the layers show now, for tests and the benchmarks.
    struct Layers {
        double backdrop = 0;
        double tagline = 0;    // opacity; it sits (1 − this) × 8 lower
        double getStarted = 0; // the same
        double controls = 0;
        QRectF wordmark;       // the typed text and cursor, without the glow
        QString wordmarkText;
        bool cursor = false;
        double cursorOpacity = 1;
        QRectF captions;       // the caption column
        QRectF input;          // the input panel's content, none when no input
    };
    [[nodiscard]] Layers layers() const;
    struct Caption {
        QUuid id;
        QString text;
        qint64 typed = 0;
        bool current = false;
        double opacity = 1;
        QRectF rect;
        bool operator==(const Caption&) const = default;
    };
    [[nodiscard]] std::vector<Caption> captions() const;
    // The texts the view paints itself, in reading order, each with a key that stays while it
    // shows (a caption's is its line's id): what a screen reader reads of the screen.
    struct PaintedText {
        QString key;
        QString text;
        QRectF rect;
    };
    [[nodiscard]] std::vector<PaintedText> paintedTexts() const;

    [[nodiscard]] GlassButton* getStartedButton() const { return _getStarted; }
    // Whether Get Started is offered now (it fades out when not, and takes no input).
    [[nodiscard]] bool offersGetStarted() const;
    [[nodiscard]] GlassButton* muteButton() const { return _mute; }
    [[nodiscard]] GlassButton* skipButton() const { return _skip; }
    // The input panel in place or coming; none while no input shows.
    [[nodiscard]] NameEntry* nameEntry() const;
    [[nodiscard]] LanguageCard* languageCard() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape is "Skip intro" wherever the focus is in the intro.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ShownLine {
        VoiceIntroModel::Line line;
        std::shared_ptr<IntroMotion> appear;
        bool leaving = false;
        QRectF frozen; // where a leaving line stays
    };
    struct ColumnLayout {
        std::vector<QRectF> lines; // of the lines still in the model
        double captionsHeight = 0;
        double inputTop = 0;
        double top = 0;
    };

    void refresh();
    void syncLines();
    void syncInput();
    void syncBlink();
    void place();
    [[nodiscard]] ColumnLayout columnLayout() const;
    // What the view's own layers show and where, as last asked to be painted.
    struct Painted {
        bool valid = false;
        QSize size;
        double backdrop = 0;
        qint64 wallpaper = 0;
        std::optional<MarkState> mark;
        QRectF markArea;
        int typedWord = 0;
        bool wordCursor = false;
        QRectF wordArea;
        double tagline = 0, getStarted = 0;
        QRectF taglineArea, hintArea;
        std::vector<Caption> captions;
        QRectF captionsArea;
    };
    [[nodiscard]] Painted painted() const;
    // Repaints the areas of the layers that changed since the last call.
    void repaintChanged();
    Painted _painted;
    [[nodiscard]] QRectF taglineArea() const;
    [[nodiscard]] QRectF hintArea() const;
    [[nodiscard]] QRectF wordmarkRect() const;
    // What a blink repaints: the cursor and its glow.
    [[nodiscard]] QRectF cursorArea() const;
    void paintWordmark(QPainter& p) const;
    void paintTagline(QPainter& p) const;
    void paintCaptions(QPainter& p) const;
    void paintGetStartedHint(QPainter& p) const;

    QPointer<VoiceIntroModel> _model;
    VoiceIntroActions _actions;
    QString _iconFolder;
    // The keyed fields as last seen: a transition runs when its own field changes.
    struct Seen {
        bool backdropVisible = false;
        bool finishing = false;
        bool showTagline = false;
        bool showGetStarted = false;
        bool muted = false;
        VoiceIntroModel::Input input = VoiceIntroModel::Input::None;
    };
    Seen _seen;
    bool _first = true;

    IntroMotion _backdrop{0, [this] { repaintChanged(); }};
    IntroMotion _tagline{0, [this] { place(); }};
    IntroMotion _getStartedShown{0, [this] { place(); }};
    IntroMotion _controls{0, [this] { place(); }};
    IntroMotion _columnTop{0, [this] { place(); }};
    IntroMotion _inputTop{0, [this] { place(); }};
    bool _columnSet = false;
    ColumnLayout _placed; // the column as last laid out

    CursorBlink _blink;
    engine::AnimationTicker::Subscription _blinkFrames;

    std::vector<ShownLine> _lines;
    struct InputPanel {
        VoiceIntroModel::Input kind = VoiceIntroModel::Input::None;
        IntroInputSlot* slot = nullptr;
        std::shared_ptr<IntroMotion> motion;
    };
    InputPanel _input;
    std::vector<InputPanel> _leavingInputs;

    GlassButton* _getStarted = nullptr;
    GlassButton* _mute = nullptr;
    GlassButton* _skip = nullptr;

    struct WordGlow {
        QString text;
        QRectF row;
        double dpr = 0;
        GlowPicture letters, cursor;
    };
    mutable WordGlow _wordGlow;

    struct Faces {
        QFont wordmark;
        double wordmarkHeight = 0, wordmarkAscent = 0;
        std::array<double, 5> wordmarkWidths{}; // of "Vesk" typed up to each letter
        QFont taglineFirst, taglineSecond;
        double taglineFirstWidth = 0, taglineSecondWidth = 0, taglineAscent = 0, taglineDescent = 0;
        double hintHeight = 0;
    };
    [[nodiscard]] const Faces& faces() const;
    mutable std::optional<Faces> _faces;

    QImage _picture;
    qint64 _pictureOf = 0;
    QSize _pictureSize;
    double _pictureDpr = 0;
};

} // namespace vesk::host
