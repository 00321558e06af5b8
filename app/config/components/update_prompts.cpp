/*
 * Puts the updater's notices and questions to the user as dialogs and returns the answers as
 * futures. Each call starts with front(); when that gives null, a notice is dropped and a question
 * is completed at once. Otherwise a coroutine shows the dialog, awaits the index of the chosen
 * button and completes the future that the caller already holds.
 */
#include "app/config/components/update_prompts.h"

#include "app/config/components/glass_dialog.h"
#include "engine/async.h"
#include "engine/plugins/window_manager.h"

#include <QCoroTask>
#include <QFileInfo>

namespace vesk {

namespace {

using Look = VeskChoice::Look;

// The strings are taken by value because the coroutine outlives the call that starts it;
// references could dangle once it suspends.
QCoro::Task<void> tell(QWidget* context, QString title, QString message) {
    auto asked = showVeskChoice(context, std::move(title), std::move(message),
                                {{QStringLiteral("OK"), Look::glass, QStringLiteral("updateOk")}});
    (void)co_await asked;
}

} // namespace

UpdatePrompts::UpdatePrompts(QWidget* context, std::shared_ptr<engine::WindowManager> windows)
    : _context(context), _windows(std::move(windows)) {}

// Although const, this acts on the screen: it shows and focuses the main window. The window
// manager may be null, and then the dialog opens without that step.
QWidget* UpdatePrompts::front() const {
    if (_context.isNull()) return nullptr;
    if (_windows) {
        _windows->show();
        _windows->focus();
    }
    return _context;
}

void UpdatePrompts::showUpToDate(const QString& currentVersion) {
    if (QWidget* context = front())
        engine::fireAndForget(tell(context, QStringLiteral("You're up to date!"),
                                   QStringLiteral("VeskVoice %1 is currently the newest version available.")
                                       .arg(currentVersion)),
                              "Update: up to date");
}

void UpdatePrompts::showError(const QString& text) {
    if (QWidget* context = front())
        engine::fireAndForget(tell(context, QStringLiteral("Update Error!"), text), "Update: error");
}

engine::Future<UpdatePrompts::UpdateChoice> UpdatePrompts::offerUpdate(const engine::UpdateItem& item,
                                                                       const QString& currentVersion) {
    // The coroutine gets a copy of `done` while the future is taken from this one, which relies on
    // both copies sharing one result.
    engine::Completer<UpdateChoice> done;
    QWidget* context = front();
    if (context == nullptr) {
        done.complete(UpdateChoice::Later);
        return done.future();
    }
    // `choices` and `meaning` must grow in step, since the answer is an index into both. With a
    // download address but no info address, Download is button 1 and meaning[1] is Download; with
    // both it is button 2.
    std::vector<VeskChoice> choices{{QStringLiteral("Remind Me Later"), Look::quiet, QStringLiteral("updateLater")}};
    std::vector<UpdateChoice> meaning{UpdateChoice::Later};
    if (!item.infoUrl.isEmpty()) {
        choices.push_back({QStringLiteral("Learn More…"), Look::quiet, QStringLiteral("updateLearnMore")});
        meaning.push_back(UpdateChoice::LearnMore);
    }
    if (!item.downloadUrl.isEmpty()) {
        choices.push_back({QStringLiteral("Download"), Look::glass, QStringLiteral("updateDownload")});
        meaning.push_back(UpdateChoice::Download);
    }
    // The lambda captures nothing on purpose: captures live in the lambda object, which is gone
    // when this function returns, while parameters are kept in the coroutine's frame.
    const auto ask = [](QWidget* on, QString message, std::vector<VeskChoice> choices,
                        std::vector<UpdateChoice> meaning, engine::Completer<UpdateChoice> done) -> QCoro::Task<void> {
        auto asked = showVeskChoice(on, QStringLiteral("A new version of VeskVoice is available!"), std::move(message),
                                    std::move(choices));
        const std::optional<int> answer = co_await asked;
        // A dialog that yields no index counts as Later, so the future is completed on this path
        // too.
        done.complete(answer ? meaning[std::size_t(*answer)] : UpdateChoice::Later);
    };
    engine::fireAndForget(ask(context,
                              QStringLiteral("VeskVoice %1 is now available (you have %2).")
                                  .arg(item.shownVersion(), currentVersion),
                              std::move(choices), std::move(meaning), done),
                          "Update: offer");
    return done.future();
}

engine::Future<bool> UpdatePrompts::offerHandOver(const engine::UpdateItem& item, const QString& packagePath) {
    engine::Completer<bool> done;
    QWidget* context = front();
    if (context == nullptr) {
        done.complete(false);
        return done.future();
    }
    const auto ask = [](QWidget* on, QString title, QString message, engine::Completer<bool> done) -> QCoro::Task<void> {
        auto asked = showVeskChoice(on, std::move(title), std::move(message),
                                    {{QStringLiteral("Later"), Look::quiet, QStringLiteral("updateLater")},
                                     {QStringLiteral("Show in Folder"), Look::glass, QStringLiteral("updateShowFolder")}});
        const std::optional<int> answer = co_await asked;
        // Only index 1, Show in Folder, gives true; index 0 and an empty answer both compare
        // unequal. Reordering the buttons above would change the meaning of this test.
        done.complete(answer == 1);
    };
    engine::fireAndForget(
        ask(context, QStringLiteral("VeskVoice %1 is ready to install").arg(item.shownVersion()),
            QStringLiteral("The update was downloaded and its signature verified. VeskVoice does not install updates "
                           "itself: open the folder and install %1 from there.")
                .arg(QFileInfo(packagePath).fileName()),
            done),
        "Update: hand-over");
    return done.future();
}

} // namespace vesk
