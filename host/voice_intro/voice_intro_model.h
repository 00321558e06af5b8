#pragma once

#include "engine/change_notifier.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QUuid>

#include <array>
#include <limits>
#include <optional>

namespace vesk::host {

// The brand mark as the intro animates it.
struct MarkState {
    bool visible = false;
    double draw = 0; // 0 nothing drawn, 1 complete
    double fold = 0; // 1 folded into the text cursor
    std::array<double, 3> levels{0, 0, 0}; // bar heights while it speaks
    double flight = 0; // progress into the pill, already eased
    bool operator==(const MarkState&) const = default;
};

// One language the card offers; "auto" is never one.
struct IntroLanguage {
    QString code;
    QString name; // English
    QString nativeName; // in the language itself, first letter upper-cased
    QString flag; // may be empty
    bool operator==(const IntroLanguage&) const = default;
};

// The state the intro's views draw and the controller's steps change. Every write (also of an
// unchanged value) is followed by one changed(); all of it lives on the UI thread.
class VoiceIntroModel final : public engine::ChangeNotifier {
    Q_OBJECT
public:
    struct Line {
        QUuid id;
        QString text;
        bool operator==(const Line&) const = default;
    };
    enum class Input { None, Name, Language };

    // Shows a caption line whole.
    static constexpr qint64 allTyped = std::numeric_limits<qint64>::max();

    [[nodiscard]] bool backdropVisible() const { return _backdropVisible; }
    void setBackdropVisible(bool v) { set(_backdropVisible, v); }
    [[nodiscard]] const MarkState& mark() const { return _mark; }
    void setMark(const MarkState& v) { set(_mark, v); }
    [[nodiscard]] int typedWord() const { return _typedWord; }
    void setTypedWord(int v) { set(_typedWord, v); }
    [[nodiscard]] bool wordCursor() const { return _wordCursor; }
    void setWordCursor(bool v) { set(_wordCursor, v); }
    [[nodiscard]] bool showTagline() const { return _showTagline; }
    void setShowTagline(bool v) { set(_showTagline, v); }
    [[nodiscard]] bool showGetStarted() const { return _showGetStarted; }
    void setShowGetStarted(bool v) { set(_showGetStarted, v); }
    [[nodiscard]] bool finishing() const { return _finishing; }
    void setFinishing(bool v) { set(_finishing, v); }
    // Oldest first.
    [[nodiscard]] const QList<Line>& lines() const { return _lines; }
    void setLines(const QList<Line>& v) { set(_lines, v); }
    // Characters (grapheme clusters) of the newest line typed out; allTyped shows all.
    [[nodiscard]] qint64 typedChars() const { return _typedChars; }
    void setTypedChars(qint64 v) { set(_typedChars, v); }
    [[nodiscard]] Input input() const { return _input; }
    void setInput(Input v) { set(_input, v); }
    // Loudness of the voice line being played.
    [[nodiscard]] double level() const { return _level; }
    void setLevel(double v) { set(_level, v); }
    [[nodiscard]] bool muted() const { return _muted; }
    void setMuted(bool v) { set(_muted, v); }
    [[nodiscard]] const QString& firstName() const { return _firstName; }
    void setFirstName(const QString& v) { set(_firstName, v); }
    [[nodiscard]] const QString& lastName() const { return _lastName; }
    void setLastName(const QString& v) { set(_lastName, v); }
    [[nodiscard]] const QList<IntroLanguage>& languages() const { return _languages; }
    void setLanguages(const QList<IntroLanguage>& v) { set(_languages, v); }
    // A code, or "auto" for automatic detection.
    [[nodiscard]] const QString& selectedLanguage() const { return _selectedLanguage; }
    void setSelectedLanguage(const QString& v) { set(_selectedLanguage, v); }
    [[nodiscard]] const QString& search() const { return _search; }
    void setSearch(const QString& v) { set(_search, v); }
    // The desktop picture's thumbnail; null when there is none.
    [[nodiscard]] const QImage& wallpaper() const { return _wallpaper; }
    void setWallpaper(const QImage& v) { set(_wallpaper, v); }
    [[nodiscard]] const std::optional<QString>& nameError() const { return _nameError; }
    void setNameError(const std::optional<QString>& v) { set(_nameError, v); }
    // Only ever counts up, across runs.
    [[nodiscard]] int nameShake() const { return _nameShake; }
    void setNameShake(int v) { set(_nameShake, v); }
    // The pill's centre from the screen's centre, y downwards; plain state, no changed().
    QPointF pillTarget{0, 380};

    // Puts a run's state back; leaves muted, languages, selectedLanguage, wallpaper, nameShake
    // and pillTarget, which the start sets (nameShake keeps counting).
    void reset();
    // The languages whose English or native name contains the trimmed search, those whose
    // name begins with it first, each group in list order; all of them for an empty search.
    [[nodiscard]] QList<IntroLanguage> filteredLanguages() const;

private:
    template <typename T>
    void set(T& field, const T& value) {
        field = value;
        notifyListeners();
    }

    bool _backdropVisible = false;
    MarkState _mark;
    int _typedWord = 0;
    bool _wordCursor = false;
    bool _showTagline = false;
    bool _showGetStarted = false;
    bool _finishing = false;
    QList<Line> _lines;
    qint64 _typedChars = allTyped;
    Input _input = Input::None;
    double _level = 0;
    bool _muted = false;
    QString _firstName;
    QString _lastName;
    QList<IntroLanguage> _languages;
    QString _selectedLanguage = QStringLiteral("auto");
    QString _search;
    QImage _wallpaper;
    std::optional<QString> _nameError;
    int _nameShake = 0;
};

} // namespace vesk::host
