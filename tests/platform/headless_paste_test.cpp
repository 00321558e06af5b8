// The headless clipboard, keystroke and workspace as the host's tests script them: what
// they report, and that their answers come from the event loop as the desktop's do.
#include "platform/headless/headless_platform.h"

#include "engine/fake_scheduler.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace vesk::platform;

// The window id is derived from the pid, so two applications with different pids never share a
// window: pid 42 gets window 420. The display name repeats the window class.
RunningApplication app(qint64 pid, const QString& instance, const QString& cls) {
    RunningApplication a;
    a.processId = pid;
    a.window = quint64(pid) * 10;
    a.instanceName = instance;
    a.windowClass = cls;
    a.name = cls;
    return a;
}

class HeadlessPaste : public ::testing::Test {
protected:
    // Members are built in the order written: the clock exists before the platform and outlives
    // it, and the references below may only be bound once `platform` is there.
    vesk::engine::FakeScheduler clock;
    HeadlessPlatform platform;
    HeadlessPasteboard& board = platform.pasteboard();
    HeadlessPasteKeystroke& keys = platform.pasteKeystroke();
    HeadlessWorkspace& workspace = platform.workspace();
};

// Two offers in one run: the first is read by the target once the loop turns, the second is not
// read although its keystroke was posted. The caller can tell the two apart only through
// `isRead()`.
TEST_F(HeadlessPaste, TheKeystrokeReadsTheOfferFromTheEventLoopUnlessNoFieldHasTheFocus) {
    workspace.setFrontmost(app(42, QStringLiteral("kitty"), QStringLiteral("kitty")));
    auto offer = board.offerText(QStringLiteral("hello"));
    ASSERT_TRUE(offer);
    int reads = 0;
    offer->setOnRead([&] { ++reads; });
    const auto result = keys.post();
    EXPECT_TRUE(result.posted);
    EXPECT_EQ(result.shortcut, PasteShortcut::CtrlShiftV) << "kitty is a terminal";
    EXPECT_FALSE(offer->isRead()) << "the target reads after the keystroke, not inside it";
    clock.runUntilIdle();
    EXPECT_TRUE(offer->isRead());
    (void)board.readAsProgram();
    // The text was read a second time, by a program this time. The loop runs again so that a
    // second report, if one were queued, would be counted before the check.
    clock.runUntilIdle();
    EXPECT_EQ(reads, 1) << "reported once";

    // The keystroke still goes out and answers as before; it is only the read that follows it
    // which no longer happens.
    keys.setFocusedFieldReads(false);
    auto unread = board.offerText(QStringLiteral("lost?"));
    ASSERT_EQ(keys.post().shortcut, PasteShortcut::CtrlShiftV);
    clock.runUntilIdle();
    EXPECT_FALSE(unread->isRead());
    EXPECT_EQ(board.probeFormats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_FALSE(unread->isRead()) << "asking for the formats is no read";
    // The offer still owns the clipboard, so settling succeeds and its text stays there as
    // ordinary content, even though nobody read it.
    EXPECT_TRUE(board.settle(*unread));
    EXPECT_EQ(board.plainText(), QStringLiteral("lost?"));

    keys.setFails(true);
    // A failed post is not recorded: of the three calls to `post()` in this test, `posted()` holds
    // the two that succeeded.
    EXPECT_FALSE(keys.post().posted);
    EXPECT_EQ(keys.posted().size(), 2);
}

TEST(PasteShortcut, EachKindOfWindowGetsTheShortcutItPastesWith) {
    const std::tuple<const char*, const char*, PasteShortcut> rows[] = {
        {"gedit", "Gedit", PasteShortcut::CtrlV},
        {"kitty", "kitty", PasteShortcut::CtrlShiftV},
        {"gnome-terminal-server", "Gnome-terminal", PasteShortcut::CtrlShiftV},
        {"st-256color", "st-256color", PasteShortcut::CtrlShiftV},
        {"xterm", "XTerm", PasteShortcut::ShiftInsert},
        {"vesk-xterm", "XTerm", PasteShortcut::ShiftInsert},
        {"uxterm", "UXTerm", PasteShortcut::ShiftInsert},
        {"urxvt", "URxvt", PasteShortcut::ShiftInsert},
        {"Eterm", "Eterm", PasteShortcut::ShiftInsert},
    };
    // The class is printed on a mismatch because the rows share one assertion. Both names matter
    // as inputs: "vesk-xterm" has its own instance name but the class "XTerm", and still gets
    // Shift+Insert.
    for (const auto& [instance, cls, shortcut] : rows)
        EXPECT_EQ(pasteShortcutFor(app(1, QString::fromLatin1(instance), QString::fromLatin1(cls))), shortcut) << cls;
    // With no frontmost application known, the choice falls back to the shortcut of ordinary
    // windows.
    EXPECT_EQ(pasteShortcutFor(std::nullopt), PasteShortcut::CtrlV);
}

// Once another program has taken the clipboard, settling the old offer must answer false and touch
// nothing. Reading "theirs" afterwards does not mark the displaced offer as read.
TEST_F(HeadlessPaste, SettlingLeavesWhatAnotherProgramPutThere) {
    auto offer = board.offerText(QStringLiteral("mine"));
    board.takeByOtherProgram(QStringLiteral("theirs"));
    EXPECT_FALSE(board.settle(*offer));
    EXPECT_EQ(board.readAsProgram(), QStringLiteral("theirs"));
    EXPECT_FALSE(offer->isRead());

    // A failed offer comes back as a null pointer, so a caller has to test it before use.
    board.setOffersFail(true);
    EXPECT_EQ(board.offerText(QStringLiteral("x")), nullptr);
}

TEST_F(HeadlessPaste, ActivationAnswersAsScripted) {
    const RunningApplication editor = app(7, QStringLiteral("gedit"), QStringLiteral("Gedit"));
    const RunningApplication browser = app(8, QStringLiteral("firefox"), QStringLiteral("firefox"));
    std::vector<qint64> activated;
    QObject::connect(&workspace, &Workspace::applicationActivated,
                     [&](const RunningApplication& a) { activated.push_back(a.processId); });

    workspace.setFrontmost(editor);
    // The editor is already in front, so no activation is reported for it; the list checked below
    // holds only the browser's pid, 8.
    EXPECT_EQ(workspace.activate(editor), ActivationRequest::AlreadyActive);
    EXPECT_EQ(workspace.activate(browser), ActivationRequest::Requested);
    EXPECT_TRUE(activated.empty()) << "reported from the event loop";
    clock.runUntilIdle();
    EXPECT_EQ(activated, std::vector<qint64>{8});
    EXPECT_EQ(workspace.frontmostApplication()->processId, 8);

    // The answer is the same `Requested` as for an activation that works. Only the missing signal
    // and the unchanged frontmost application show that the window stayed behind.
    workspace.setActivationAnswer(HeadlessWorkspace::ActivationAnswer::Ignores);
    EXPECT_EQ(workspace.activate(editor), ActivationRequest::Requested);
    clock.runUntilIdle();
    EXPECT_EQ(activated.size(), 1u);
    EXPECT_EQ(workspace.frontmostApplication()->processId, 8);

    workspace.terminate(7);
    EXPECT_TRUE(workspace.isTerminated(editor));
    EXPECT_EQ(workspace.activate(editor), ActivationRequest::NoWindow);
    // Four calls were made, and the count equals the two that answered `Requested`; the
    // `AlreadyActive` and `NoWindow` answers add nothing to it.
    EXPECT_EQ(workspace.activationRequests().size(), 2);
}

} // namespace
