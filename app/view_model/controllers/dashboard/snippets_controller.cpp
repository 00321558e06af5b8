/*
 * Fits the shared VocabularyList template to snippets, with traits for the local read, the sync,
 * the search test and the sort orders. The controller owns one such list and forwards to it, and
 * the list reports changes through the callback given at construction. Adding and editing share
 * one method that builds a complete snippet before saving.
 */
#include "app/view_model/controllers/dashboard/snippets_controller.h"

#include "app/database/app_database.h"
#include "app/utils/scheduler_clock.h"
#include "app/view_model/controllers/dashboard/vocabulary_list_impl.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"

#include <QCoroTask>

namespace vesk {

// Needed once in the program, because the header's extern declaration keeps other files from
// instantiating the template themselves.
template class VocabularyList<SnippetModel>;

QCoro::Task<std::vector<SnippetModel>> VocabularyTraits<SnippetModel>::getLocal(const SnippetsRepository& r,
                                                                                QString userId) {
    return r.getLocalSnippets(std::move(userId));
}

QCoro::Task<SyncOutcome> VocabularyTraits<SnippetModel>::sync(const SnippetsRepository& r, QString userId) {
    return r.syncSnippets(std::move(userId));
}

// Lower-cased as the query is: Qt::CaseInsensitive folds a few letters otherwise.
bool VocabularyTraits<SnippetModel>::matches(const SnippetModel& snippet, const QString& query) {
    // Either text is enough for a match, and both are lower-cased afresh on each call, while the
    // query is taken to be lower case already.
    return snippet.trigger.toLower().contains(query)       // clazy:exclude=qstring-insensitive-allocation
           || snippet.expansion.toLower().contains(query); // clazy:exclude=qstring-insensitive-allocation
}

// The alphabetical order compares lower-cased triggers by character code, not by language rules:
// "banana" comes before "Cherry", but "zebra" comes before "éclair".
const std::vector<std::pair<const char*, VocabularyTraits<SnippetModel>::Before>>&
VocabularyTraits<SnippetModel>::orders() {
    static const std::vector<std::pair<const char*, Before>> list{
        {SnippetsController::newestFirst,
         [](const SnippetModel& a, const SnippetModel& b) { return a.createdAt.isAfter(b.createdAt); }},
        {SnippetsController::oldestFirst,
         [](const SnippetModel& a, const SnippetModel& b) { return a.createdAt.isBefore(b.createdAt); }},
        {SnippetsController::alphabetical,
         [](const SnippetModel& a, const SnippetModel& b) { return a.trigger.toLower() < b.trigger.toLower(); }},
    };
    return list;
}

SnippetsController::SnippetsController(QObject* parent) : SnippetsController(SnippetsRepository(SupabaseService::clientAccessor(), AppDatabase::instance()), parent) {}

// The last argument is the starting order, one of the keys in orders().
SnippetsController::SnippetsController(SnippetsRepository repository, QObject* parent)
    : engine::ChangeNotifier(parent),
      _list(
          std::move(repository), this, [this] { notifyListeners(); }, "SnippetsController", newestFirst) {}

QCoro::Task<void> SnippetsController::loadSnippets(QString userId) {
    return _list.load("loadSnippets", std::move(userId));
}

QCoro::Task<void> SnippetsController::syncCloud(QString userId) { return _list.syncCloud(std::move(userId)); }

QCoro::Task<void> SnippetsController::addOrUpdateSnippet(std::optional<QString> id, QString trigger, QString expansion,
                                                         QString userId) {
    // Without a user the task ends at once, with nothing saved and no event made.
    if (userId.isEmpty()) co_return;
    const bool isNew = !id || id->isEmpty();
    // An edit also gets the current time, so an edited snippet counts as the newest under
    // newestFirst and as the last under oldestFirst.
    const SnippetModel snippet{isNew ? std::nullopt : id, trigger, expansion, userId, schedulerNow()};
    // The flag is captured by value, so the callable does not depend on this coroutine's locals.
    auto saving = _list.save("addOrUpdateSnippet", snippet, [isNew] {
        return isNew ? PosthogService::snippetCreated() : PosthogService::track(QStringLiteral("snippet_updated"));
    });
    co_await saving;
}

QCoro::Task<void> SnippetsController::deleteSnippet(QString userId, QString id) {
    return _list.remove("deleteSnippet", std::move(userId), std::move(id),
                        [] { return PosthogService::snippetDeleted(); });
}

} // namespace vesk
