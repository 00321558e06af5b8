/*
 * Puts a status model and a microphone model into one known state each, so that tests can draw or
 * measure the pill in it. Small helpers write whole situations, such as a run of speech levels, a
 * notice or a transcript card, and the table of cases combines them under names. A test lets a
 * case write to the models of a fresh rig and only then makes the view, which therefore starts in
 * that state. The case's name also names its reference image, so a new or renamed case needs an
 * image to match.
 */
#pragma once

// Every phase and card the pill draws, each as a way to set the models.
#include "host/pill/mic_level_model.h"
#include "host/pill/status_hud_model.h"
#include "pill_test_support.h"

#include <vector>

namespace vesk::test {

// The dark flag is no model setting: tests hand it to the view apart from what set writes. The
// name matters beyond the image, as the clipping test lets a case cut its texts when the name
// starts with "long_".
struct PillCase {
    const char* name;
    bool dark;
    std::function<void(host::StatusHUDModel&, host::MicLevelModel&)> set;
};

inline void speakLevels(host::MicLevelModel& mic) {
    for (double level : {0.2, 0.6, 0.95, 0.8, 0.35}) mic.push(level);
}

inline void notice(host::StatusHUDModel& m, host::NoticeKind kind, const QString& title, const QString& message = {},
                   std::optional<QString> action = std::nullopt, std::optional<QString> secondary = std::nullopt,
                   std::optional<QString> symbol = std::nullopt) {
    host::PillNotice n;
    n.kind = kind;
    n.symbol = std::move(symbol);
    n.title = title;
    n.message = message;
    n.actionLabel = std::move(action);
    n.secondaryActionLabel = std::move(secondary);
    // Counts on from the notice the model holds, so a second notice with the same words still has
    // an id of its own: after id 3 comes 4. The signals for a notice's buttons carry this id.
    n.id = m.notice().id + 1;
    // The notice goes in before the state, so the model is never in the Notice state with the
    // previous card.
    m.setNotice(n);
    m.setState(host::StatusHUDState::Notice);
}

inline void transcript(host::StatusHUDModel& m, const QString& title, const QString& text, bool turnOn) {
    notice(m, host::NoticeKind::Info, title, text, QStringLiteral("Copy"),
           turnOn ? std::optional<QString>(QStringLiteral("Turn on")) : std::nullopt);
    // Reads back the notice just set and changes only its style, so the id does not move on a
    // second time.
    host::PillNotice n = m.notice();
    n.style = host::NoticeStyle::Transcript;
    m.setNotice(n);
    m.setAppIcon(editorIcon());
}

inline QString longTranscript() {
    return QStringLiteral(
        "So the plan for Thursday is to meet at the station at nine, take the early train to the coast and walk "
        "the cliff path to the lighthouse. If it rains we go to the museum instead and have lunch at the little "
        "place by the harbour. Bring a warm jacket, the wind up there is no joke, and remind Sam about the tickets.");
}

inline std::vector<PillCase> pillCases() {
    using host::NoticeKind;
    using host::StatusHUDState;
    // Cases that build on this lambda capture it by value, because their functions live on in the
    // returned vector after this call has ended.
    const auto recording = [](host::StatusHUDModel& m, host::MicLevelModel& mic) {
        m.setAppIcon(editorIcon());
        m.setState(StatusHUDState::Recording);
        speakLevels(mic);
    };
    return {
        {"idle", false, [](auto&, auto&) {}},
        {"idle_dark", true, [](auto&, auto&) {}},
        {"idle_arriving", false, [](auto& m, auto&) { m.setArriving(true); }},
        {"recording", false, recording},
        {"recording_dark", true, recording},
        {"recording_without_icon", false,
         [](auto& m, auto& mic) {
             m.setState(StatusHUDState::Recording);
             speakLevels(mic);
         }},
        {"hands_free", false,
         [recording](auto& m, auto& mic) {
             recording(m, mic);
             m.setHandsFree(true);
         }},
        {"hands_free_hint", true,
         [recording](auto& m, auto& mic) {
             recording(m, mic);
             m.setHandsFree(true);
             m.setHotkeyLabel(QStringLiteral("Ctrl Right"));
             m.setHandsFreeHint(true);
         }},
        {"transcribing", false,
         [](auto& m, auto&) {
             m.setAppIcon(editorIcon());
             m.setState(StatusHUDState::Transcribing);
         }},
        {"transcribing_file", true,
         [](auto& m, auto&) {
             m.setAppIcon(editorIcon());
             // A progress value turns the waiting dots into a fill with a percentage; the case
             // above sets none and keeps the dots.
             m.setProgress(42);
             m.setState(StatusHUDState::Transcribing);
         }},
        {"pasted", false,
         [](auto& m, auto&) {
             m.setAppIcon(editorIcon());
             m.setState(StatusHUDState::Pasted);
         }},
        {"speaking", true,
         [](auto& m, auto& mic) {
             m.setIntroSpeaking(true);
             speakLevels(mic);
         }},
        {"hover_signed_in", false,
         [](auto& m, auto&) {
             m.setIsSignedIn(true);
             m.setHotkeyLabel(QStringLiteral("Ctrl Right"));
             m.setTotalWords(12345);
             m.setSavedSeconds(5400);
             m.setCanPasteLast(true);
             m.setIsHovering(true);
         }},
        {"hover_signed_in_dark", true,
         [](auto& m, auto&) {
             m.setIsSignedIn(true);
             // 250000 words are past the limit of 100000 and show as 250k, and 90 seconds round up
             // to 2m. With no hotkey label the card takes its form without the key.
             m.setTotalWords(250000);
             m.setSavedSeconds(90);
             m.setIsHovering(true);
         }},
        {"hover_signed_out", false, [](auto& m, auto&) { m.setIsHovering(true); }},
        {"notice_compact", false,
         [](auto& m, auto&) {
             notice(m, NoticeKind::Warning, QStringLiteral("Allow microphone access"), {},
                    QStringLiteral("Open Settings"), std::nullopt, QStringLiteral("mic.slash.fill"));
         }},
        {"notice_compact_title_only", true,
         [](auto& m, auto&) { notice(m, NoticeKind::Error, QStringLiteral("Dictation failed.")); }},
        {"notice_card", false,
         [](auto& m, auto&) {
             notice(m, NoticeKind::Error, QStringLiteral("Dictation failed"),
                    QStringLiteral("The speech service did not answer. Your recording is kept in the history."),
                    QStringLiteral("Retry"), QStringLiteral("History"));
         }},
        {"notice_card_hovered_dark", true,
         [](auto& m, auto&) {
             notice(m, NoticeKind::Success, QStringLiteral("Transcription copied"),
                    QStringLiteral("interview.m4a: 1,204 words are on the clipboard."));
             m.setNoticeHovered(true);
         }},
        {"notice_greeting", false,
         [](auto& m, auto&) {
             // The symbol passed here does not show: a notice of this kind draws the brand mark
             // instead.
             notice(m, NoticeKind::Vesk, QStringLiteral("Hi Ada, I live down here"),
                    QStringLiteral("Finish setting up in the window above."), std::nullopt, std::nullopt,
                    QStringLiteral("timer"));
         }},
        {"transcript", false,
         [](auto& m, auto&) {
             transcript(m, QStringLiteral("No text box selected"),
                        QStringLiteral("Call me back when you land, I have the numbers."), false);
         }},
        {"transcript_long_dark", true,
         [](auto& m, auto&) { transcript(m, QStringLiteral("Auto-paste is off"), longTranscript(), true); }},
        {"transcript_copied", false,
         [](auto& m, auto&) {
             transcript(m, QStringLiteral("No text box selected"), QStringLiteral("Milk, eggs and the good bread."),
                        false);
             m.setNoticeActionDone(true);
             m.setNoticeHovered(true);
         }},
    };
}

} // namespace vesk::test
