/*
 * Lends a dictation controller's two result handlers to whichever practice round was opened last.
 * The first open moves the application's handlers into this object and installs lambdas that look
 * up the newest live round at each call. A round's destroyed signal leads to closed, which moves
 * the handlers back once the list is empty.
 */
#include "app/view_model/controllers/dictation/practice_round_controller.h"

#include "app/view_model/controllers/dictation/dictation_controller.h"

#include <algorithm>

namespace vesk {

PracticeRoundController* PracticeRoundController::of(DictationController* dictation) {
    if (!dictation) return nullptr;
    if (auto* existing = dictation->findChild<PracticeRoundController*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new PracticeRoundController(dictation);
}

PracticeRoundController::PracticeRoundController(DictationController* dictation)
    : QObject(dictation), _dictation(dictation) {}

PracticeRound* PracticeRoundController::open(QObject* owner) {
    auto* round = new PracticeRound(owner);
    // Only the first round may do this: a second pass would set aside our own lambdas and lose the
    // application's handlers.
    if (_rounds.empty()) {
        _setAsideTranscript = std::move(_dictation->onTranscript);
        _setAsideFailure = std::move(_dictation->onFailure);
        // Through a guarded look-up at each call: a round that went is never called.
        QPointer<PracticeRoundController> self(this);
        _dictation->onTranscript = [self](const QString& text) {
            if (PracticeRound* to = self ? self->newest() : nullptr) emit to->transcript(text);
        };
        _dictation->onFailure = [self](const QString& message) {
            if (PracticeRound* to = self ? self->newest() : nullptr) emit to->failure(message);
        };
    }
    _rounds.emplace_back(round);
    connect(round, &QObject::destroyed, this, [this](QObject* gone) { closed(gone); });
    return round;
}

int PracticeRoundController::openRounds() const {
    return int(std::count_if(_rounds.begin(), _rounds.end(), [](const QPointer<PracticeRound>& r) { return !r.isNull(); }));
}

PracticeRound* PracticeRoundController::newest() const {
    for (auto it = _rounds.rbegin(); it != _rounds.rend(); ++it)
        if (*it) return *it;
    return nullptr;
}

void PracticeRoundController::closed(QObject* round) {
    // Qt clears guarded pointers before it emits destroyed, so the departing round normally
    // matches as null; its address is only compared, never dereferenced.
    std::erase_if(_rounds, [round](const QPointer<PracticeRound>& r) { return !r || r == round; });
    if (!_rounds.empty()) return;
    _dictation->onTranscript = std::move(_setAsideTranscript);
    _dictation->onFailure = std::move(_setAsideFailure);
    // A moved-from std::function has an unspecified state, so both are emptied explicitly.
    _setAsideTranscript = nullptr;
    _setAsideFailure = nullptr;
}

} // namespace vesk
