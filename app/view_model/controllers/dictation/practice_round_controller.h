#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace vesk {

class DictationController;

// One practice round of the guided setup, open while its page lives: while it is the newest open
// round, the dictation controller's transcripts and failures arrive here instead of at the
// handlers the rest of the application set.
class PracticeRound : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void transcript(const QString& text);
    void failure(const QString& message);
};

// Routes a dictation controller's transcripts and failures to the newest open practice round.
// The first round to open sets the controller's handlers aside, the last one to close puts them
// back; a round that closes while another lives on hands the route to the newest one left.
class PracticeRoundController : public QObject {
    Q_OBJECT
public:
    // The one of `dictation`, made with it as its parent on first use; null without one.
    [[nodiscard]] static PracticeRoundController* of(DictationController* dictation);

    // A round that lives as long as `owner` (its parent) and is open until it goes.
    [[nodiscard]] PracticeRound* open(QObject* owner);
    [[nodiscard]] int openRounds() const;

private:
    explicit PracticeRoundController(DictationController* dictation);
    void closed(QObject* round);
    [[nodiscard]] PracticeRound* newest() const;

    DictationController* _dictation;
    std::vector<QPointer<PracticeRound>> _rounds;
    std::function<void(const QString&)> _setAsideTranscript;
    std::function<void(const QString&)> _setAsideFailure;
};

} // namespace vesk
