// The intro's script: the opening, the name step and the language step.
#include "host/voice_intro/voice_intro_controller.h"

#include "contract/voice_languages.h"
#include "engine/log.h"
#include "host/channels/stored_languages.h"
#include "host/voice_intro/intro_text.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "platform/key_value_store.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::host {

using namespace std::chrono_literals;

namespace {

constexpr char kAuto[] = "auto";

constexpr const engine::LogArea& voiceIntroScriptLog = voiceIntroLog;

// Tick `step` of a 60 Hz animation, counted from its start so it keeps its pace on a millisecond clock.
std::chrono::milliseconds tickTime(std::chrono::milliseconds start, qint64 step) {
    // Adding 30 before dividing by 60 rounds to the nearest millisecond: steps 1, 2 and 3 fall at
    // 17, 33 and 50 ms, and step 60 at exactly 1000 ms, so rounding errors do not add up.
    return start + std::chrono::milliseconds((step * 1000 + 30) / 60);
}

} // namespace

// The delays are written as times from one start and fit the durations: speaking runs from 1.7 for
// 1.8 s and folding starts at 3.5, then runs 0.5 s until the typing at 4.0. Since animateMark
// cancels the running animation, moving one time without the others would cut a phase short or
// leave a pause.
void VoiceIntroController::runOpening() {
    startMusic();
    _model.setMark(MarkState{});
    after(0.05, [this] { _model.setBackdropVisible(true); });
    after(0.7, [this] { animateMark(MarkTarget::Drawn, 0.9); });
    after(1.7, [this] { animateMark(MarkTarget::Speaking, 1.8); });
    after(3.5, [this] { animateMark(MarkTarget::Folded, 0.5); });
    after(4.0, [this] { typeWordmark(); });
    after(5.0, [this] { _model.setShowTagline(true); });
    after(5.9, [this] { _model.setShowGetStarted(true); });
}

// Takes over from the folded mark: the mark is hidden and the word cursor shown in the same call,
// so one seems to become the other. The four letters then follow at 0, 0.13, 0.26 and 0.39 s, each
// with its own sound.
void VoiceIntroController::typeWordmark() {
    MarkState mark = _model.mark();
    mark.visible = false;
    _model.setMark(mark);
    _model.setWordCursor(true);
    for (int i = 1; i <= 4; ++i)
        after((i - 1) * 0.13, [this, i] {
            _model.setTypedWord(i);
            playSfx(QStringLiteral("intro_type_%1").arg(i), 0.07f);
        });
}

// Starts from the mark as it stands now, so an animation that interrupts another goes on from
// there without a jump. The pending tick is cancelled first, or two chains of ticks would write
// the mark in turn. The duration must be above zero, because markTick divides by it.
void VoiceIntroController::animateMark(MarkTarget target, double seconds) {
    _markWork.cancel();
    MarkState mark = _model.mark();
    mark.visible = true;
    _model.setMark(mark);
    _markAnimation = MarkAnimation{target, mark, _scheduler.now(), seconds};
    markTick(1);
}

// Posts one tick, which posts the next until the time is up. The values come from the clock and
// not from the step number, so late ticks make the motion coarser but not slower; a tick already
// overdue is posted with no delay.
void VoiceIntroController::markTick(qint64 step) {
    const auto due = tickTime(_markAnimation.startedAt, step);
    _markWork = _scheduler.postDelayed(std::max(0ms, due - _scheduler.now()),
                                       [self = QPointer<VoiceIntroController>(this), step] {
        if (!self) return;
        const MarkAnimation& a = self->_markAnimation;
        const double elapsed = double((self->_scheduler.now() - a.startedAt).count()) / 1000.0;
        const double p = std::min(elapsed / a.seconds, 1.0);
        // Eases in and out: a quarter of the time gives about 0.16 of the way, half gives 0.5, and
        // both ends are reached at zero speed.
        const double t = p * p * (3 - 2 * p);
        const MarkState& s = a.start;
        // Built on the model's current mark rather than the stored start, so that visibility and
        // flight, which other steps write, are kept.
        MarkState next = self->_model.mark();
        switch (a.target) {
        case MarkTarget::Drawn:
            next.draw = s.draw + (1 - s.draw) * t;
            // Drawing also unfolds. After the opening the mark is fully drawn, so when
            // beginConversation sets fold to 1 and asks for Drawn, what shows is the cursor
            // opening back into the mark.
            next.fold = s.fold * (1 - t);
            for (size_t i = 0; i < 3; ++i) next.levels[i] = s.levels[i] * (1 - t);
            break;
        case MarkTarget::Folded:
            next.fold = s.fold + (1 - s.fold) * t;
            for (size_t i = 0; i < 3; ++i) next.levels[i] = s.levels[i] * (1 - t);
            break;
        case MarkTarget::Speaking: {
            // Half a sine wave over the whole duration, 0 at both ends and 1 in the middle, so the
            // bars grow from nothing and sink back. The wave factor it scales stays between 0 and
            // 1, and the different speeds keep the three bars from moving together.
            const double e = std::sin(std::numbers::pi * p);
            const double A = elapsed;
            next.levels = {std::max(0.0, e * (0.5 + 0.5 * std::sin(2.3 * A) * std::sin(9.1 * A + 0.3))),
                           std::max(0.0, e * (0.5 + 0.5 * std::cos(1.9 * A) * std::sin(7.3 * A + 1.7))),
                           std::max(0.0, e * (0.5 + 0.5 * std::sin(2.9 * A + 1.0) * std::sin(8.2 * A + 2.9)))};
            break;
        }
        }
        self->_model.setMark(next);
        if (p < 1) self->markTick(step + 1);
    });
}

// Runs on its own timer and start time, apart from animateMark, so that starting one does not
// cancel the other. The duration has to be above zero here too.
void VoiceIntroController::flyIntoPill(double seconds) {
    _flightWork.cancel();
    MarkState mark = _model.mark();
    mark.flight = 0;
    _model.setMark(mark);
    _flightStartedAt = _scheduler.now();
    _flightSeconds = seconds;
    flightTick(1);
}

void VoiceIntroController::flightTick(qint64 step) {
    const auto due = tickTime(_flightStartedAt, step);
    _flightWork = _scheduler.postDelayed(std::max(0ms, due - _scheduler.now()),
                                         [self = QPointer<VoiceIntroController>(this), step] {
        if (!self) return;
        const double elapsed = double((self->_scheduler.now() - self->_flightStartedAt).count()) / 1000.0;
        const double p = std::min(elapsed / self->_flightSeconds, 1.0);
        MarkState mark = self->_model.mark();
        // A cubic ease in and out: p of 0.25 gives 0.0625, 0.5 gives 0.5 from either formula, and
        // 0.75 gives 0.9375.
        mark.flight = p < 0.5 ? 4 * p * p * p : 1 - std::pow(2 - 2 * p, 3) / 2;
        self->_model.setMark(mark);
        if (p < 1) self->flightTick(step + 1);
    });
}

// Filters the events of the whole application, so keys are seen whichever widget has the focus.
// Removing first makes a repeated call harmless, and without an application object the flag stays
// false.
void VoiceIntroController::installKeyMonitor() {
    removeKeyMonitor();
    if (!QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(this);
    _keyMonitor = true;
}

void VoiceIntroController::removeKeyMonitor() {
    if (!_keyMonitor) return;
    _keyMonitor = false;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

// Clearing showGetStarted right after testing it makes a second call return at once. The wordmark
// is then deleted letter by letter, faster than it was typed, and the opening's change from mark
// to cursor is played backwards.
void VoiceIntroController::beginConversation() {
    if (!_model.showGetStarted()) return;
    _model.setShowGetStarted(false);
    _model.setShowTagline(false);
    _model.setTypedWord(3);
    after(0.055, [this] { _model.setTypedWord(2); });
    after(0.11, [this] { _model.setTypedWord(1); });
    after(0.165, [this] { _model.setTypedWord(0); });
    after(0.3, [this] {
        _model.setWordCursor(false);
        MarkState mark = _model.mark();
        mark.visible = true;
        mark.fold = 1;
        _model.setMark(mark);
        animateMark(MarkTarget::Drawn, 0.45);
    });
    after(0.85, [this] { flyIntoPill(1.05); });
    // The flight began at 0.85 and lasts 1.05 s, so the mark is hidden 0.15 s before its end. By
    // then the eased flight stands at about 0.99, and the pill's arrival takes over from a mark
    // that is practically there.
    after(1.75, [this] {
        MarkState mark = _model.mark();
        mark.visible = false;
        _model.setMark(mark);
        if (DictationOverlayController* pill = _pill.data()) pill->playArrival();
        playSfx(QStringLiteral("intro_arrive"), 0.09f);
    });
    after(3.0, [this] {
        say(QStringLiteral("intro_welcome"), std::nullopt, false, [this] {
            say(QStringLiteral("intro_ask_name"), std::nullopt, false, [this] {
                _model.setInput(VoiceIntroModel::Input::Name);
                watchNameForPrefetch();
            });
        });
    });
}

// Gives the first problem found, or nothing for an acceptable name. An empty last name and a last
// name of one letter are accepted; the first name has to have at least two characters.
std::optional<QString> VoiceIntroController::nameProblem(const QString& text, bool first) {
    const QString t = text.trimmed();
    const qint64 length = graphemeClusters(t);
    if (t.isEmpty()) return first ? std::optional<QString>(QStringLiteral("Please enter your first name.")) : std::nullopt;
    if (first && length == 1) return QStringLiteral("Please enter your full first name.");
    if (length > 40) return QString::fromUtf8("That's a little long — 40 characters at most.");
    // The name must begin with a letter or a combining mark, so "-Ann" is refused, as is any
    // digit. A full stop is allowed after the first character, which lets "J. R." through.
    static const QRegularExpression pattern(QStringLiteral("^[\\p{L}\\p{M}][\\p{L}\\p{M}' .\\-]*$"));
    if (!pattern.match(t).hasMatch()) return QStringLiteral("Names can only use letters, spaces, hyphens and apostrophes.");
    return std::nullopt;
}

// The last name is looked at only when the first one passes, so one message shows at a time.
// Success clears an earlier message. Each failure raises the shake count, which lets a view notice
// the same error twice in a row.
bool VoiceIntroController::validateNames(bool checkLast) {
    std::optional<QString> problem = nameProblem(_model.firstName(), true);
    if (!problem && checkLast) problem = nameProblem(_model.lastName(), false);
    _model.setNameError(problem);
    if (problem) _model.setNameShake(_model.nameShake() + 1);
    return !problem;
}

// Runs of spaces shrink to one: "  mary   ann " becomes "Mary Ann". A hyphen does not start a new
// piece.
QString VoiceIntroController::capitalized(const QString& text) {
    QStringList words;
    for (const QString& piece : text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts)) words.append(upperFirst(piece));
    return words.join(QLatin1Char(' '));
}

void VoiceIntroController::submitName() {
    if (_model.input() != VoiceIntroModel::Input::Name || !validateNames(true)) return;
    const QString first = capitalized(_model.firstName()), last = capitalized(_model.lastName());
    _model.setFirstName(first);
    _model.setLastName(last);
    store("intro_name", last.isEmpty() ? first : first + QLatin1Char(' ') + last);
    _model.setInput(VoiceIntroModel::Input::None);
    _model.setLines({});
    const QString caption = QStringLiteral("Hey ") + first + QStringLiteral(", it's great to meet you!");
    // The greeting is answered later, when this run may be over. The generation remembered here is
    // compared then, and an answer that belongs to another one is dropped.
    const qint64 generation = _generation;
    const QPointer<VoiceIntroController> self(this);
    requestGreeting(first, [self, generation, caption](std::optional<QString> path) {
        if (!self || self->_generation != generation) return;
        // Shared by both greetings, so the language question follows whichever of them is played.
        auto askLanguage = [self] {
            if (!self) return;
            self->say(QStringLiteral("intro_ask_language"), std::nullopt, false, [self] {
                if (!self) return;
                const QList<IntroLanguage> reloaded = self->loadLanguages();
                // A shorter list is ignored: with 30 languages on offer, a reload that yields 5
                // changes nothing, while one of 30 or more replaces them.
                if (reloaded.size() >= self->_model.languages().size()) self->_model.setLanguages(reloaded);
                self->_model.setInput(VoiceIntroModel::Input::Language);
            });
        };
        // A greeting file that does not start (gone, undecodable) gets the recorded line instead.
        if (path && self->play(*path, caption, true, askLanguage)) {
            voiceIntroScriptLog(QStringLiteral("Greeting: personal"));
            return;
        }
        voiceIntroScriptLog(QStringLiteral("Greeting: fallback"));
        self->say(QStringLiteral("intro_greet_fallback"), caption, true, askLanguage);
    });
}

// Gives nothing for a code Qt does not know or has no locale data for; loadLanguages then shows
// the name from the entry instead.
std::optional<QString> VoiceIntroController::nativeName(const QString& code) {
    const QLocale::Language language = QLocale::codeToLanguage(code);
    if (language == QLocale::AnyLanguage || language == QLocale::C) return std::nullopt;
    QLocale locale(code);
    // A code the locale data lacks falls back to C or to another language.
    if (locale.language() != language) return std::nullopt;
    // The language's own name rather than a regional one ("English", not "American English")
    // where the data has a territory-neutral locale.
    if (const QLocale world(language, QLocale::World); world.language() == language && world.territory() == QLocale::World)
        locale = world;
    const QString name = locale.nativeLanguageName();
    if (name.isEmpty()) return std::nullopt;
    return upperFirst(name);
}

QList<IntroLanguage> VoiceIntroController::loadLanguages() const {
    // A missing value and one that cannot be parsed both end as an empty list, and the built-in
    // languages step in.
    QList<StoredLanguage> entries = parseStoredLanguages(_store.read(QStringLiteral("available_languages")).value_or(QString()))
                                        .value_or(QList<StoredLanguage>());
    if (entries.isEmpty())
        for (const contract::VoiceLanguage& l : contract::voiceLanguages())
            entries.append({QString::fromUtf8(l.code), QString::fromUtf8(l.name), QString::fromUtf8(l.flag)});
    QList<IntroLanguage> languages;
    for (const StoredLanguage& entry : entries) {
        if (!entry.code || *entry.code == QLatin1String(kAuto) || !entry.name) continue;
        languages.append({*entry.code, *entry.name, nativeName(*entry.code).value_or(*entry.name),
                          entry.flag.value_or(QString())});
    }
    return languages;
}

// Only the first preferred locale counts: "pt_BR.UTF-8" is cut at the underscore to "pt" and
// looked up among the codes. Without a match the answer is automatic detection, even if a later
// preference would have matched.
QString VoiceIntroController::systemLanguage(const QList<IntroLanguage>& languages, const QStringList& preferred) {
    // The primary subtag, as locale names write it ("de-DE", "de_DE.UTF-8", "sr@latin").
    const QString first = preferred.isEmpty() ? QString() : preferred.first();
    static const QRegularExpression separator(QStringLiteral("[-_.@]"));
    const qsizetype end = first.indexOf(separator);
    const QString primary = (end < 0 ? first : first.left(end)).toLower();
    for (const IntroLanguage& language : languages)
        if (!primary.isEmpty() && language.code == primary) return language.code;
    return QString::fromLatin1(kAuto);
}

void VoiceIntroController::moveLanguage(int step) {
    QStringList positions;
    if (trimSpacesAndTabs(_model.search()).isEmpty()) positions.append(QString::fromLatin1(kAuto));
    for (const IntroLanguage& language : _model.filteredLanguages()) positions.append(language.code);
    if (positions.isEmpty()) return;
    // A selection the search has filtered out gives -1, so a step of 1 lands on the first position
    // and a step of -1 is clamped to it as well. At either end the selection stays put instead of
    // wrapping round.
    const qsizetype i = positions.indexOf(_model.selectedLanguage());
    _model.setSelectedLanguage(positions[std::clamp<qsizetype>(i + step, 0, positions.size() - 1)]);
}

void VoiceIntroController::submitLanguage() {
    if (_model.input() != VoiceIntroModel::Input::Language) return;
    QStringList codes;
    for (const IntroLanguage& language : _model.filteredLanguages()) codes.append(language.code);
    // With a search typed, Return takes the first hit unless the selection is itself among the
    // hits. When nothing matches, the earlier selection is kept.
    if (!trimSpacesAndTabs(_model.search()).isEmpty() && !codes.contains(_model.selectedLanguage()) && !codes.isEmpty())
        _model.setSelectedLanguage(codes.first());
    const QString code = _model.selectedLanguage();
    store("intro_language", code);
    voiceIntroScriptLog(QStringLiteral("Language: ") + code);
    _model.setLines({});
    _model.setInput(VoiceIntroModel::Input::None);
    const QString clip = QStringLiteral("intro_lang_") + code;
    QString name;
    // Automatic detection has no entry in the list, so the name stays empty and no "Perfect"
    // caption is built for it.
    for (const IntroLanguage& language : _model.languages())
        if (language.code == code) name = language.name;
    const bool ownLine = captions().contains(clip);
    std::optional<QString> caption;
    if (!ownLine && !name.isEmpty()) caption = QStringLiteral("Perfect, ") + name + QStringLiteral(" it is.");
    // The clip and caption are captured by value, because the locals are gone when the delay ends.
    after(0.4, [this, clip = ownLine ? clip : QStringLiteral("intro_lang_generic"), caption] {
        say(clip, caption, true, [this] {
            say(QStringLiteral("intro_setup"), std::nullopt, false, [this] { finish(false); });
        });
    });
}

} // namespace vesk::host
