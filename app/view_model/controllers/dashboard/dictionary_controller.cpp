/*
 * Binds the shared VocabularyList template to dictionary entries: the traits supply the local
 * read, the sync, the search test and the sort orders, and the controller passes its calls on to
 * the one list it holds. Loading, syncing and deleting hand back the list's own task, while adding
 * and starring first build a whole entry and then await the list's save.
 */
#include "app/view_model/controllers/dashboard/dictionary_controller.h"

#include "app/database/app_database.h"
#include "app/utils/scheduler_clock.h"
#include "app/view_model/controllers/dashboard/vocabulary_list_impl.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"

#include <QCoroTask>

namespace vesk {

// The header declares this instantiation extern, so files that include it link to the code
// produced here.
template class VocabularyList<DictionaryModel>;

QCoro::Task<std::vector<DictionaryModel>> VocabularyTraits<DictionaryModel>::getLocal(const DictionaryRepository& r,
                                                                                      QString userId) {
    return r.getLocalEntries(std::move(userId));
}

QCoro::Task<SyncOutcome> VocabularyTraits<DictionaryModel>::sync(const DictionaryRepository& r, QString userId) {
    return r.syncDictionary(std::move(userId));
}

// Lower-cased as the query is: Qt::CaseInsensitive folds a few letters otherwise.
bool VocabularyTraits<DictionaryModel>::matches(const DictionaryModel& entry, const QString& query) {
    // The query is compared as given, so it must arrive lower-cased: "Hello" would not match the
    // word "hello". An entry without a replacement is judged by its word alone.
    return entry.word.toLower().contains(query) // clazy:exclude=qstring-insensitive-allocation
           || (entry.replacement && entry.replacement->toLower().contains(query));
}

// The table is built on the first call and then shared by reference. Its keys are the option texts
// from the header, and each comparison is strict, so two equal entries give false in both
// directions, as a sort requires.
const std::vector<std::pair<const char*, VocabularyTraits<DictionaryModel>::Before>>&
VocabularyTraits<DictionaryModel>::orders() {
    static const std::vector<std::pair<const char*, Before>> list{
        {DictionaryController::starredFirst,
         [](const DictionaryModel& a, const DictionaryModel& b) {
             // The flag outweighs the date: a starred entry from Monday comes before a plain one
             // from Tuesday, and between two starred ones Tuesday's comes first.
             return a.isStarred != b.isStarred ? a.isStarred : a.createdAt.isAfter(b.createdAt);
         }},
        {DictionaryController::newestFirst,
         [](const DictionaryModel& a, const DictionaryModel& b) { return a.createdAt.isAfter(b.createdAt); }},
        {DictionaryController::oldestFirst,
         [](const DictionaryModel& a, const DictionaryModel& b) { return a.createdAt.isBefore(b.createdAt); }},
        {DictionaryController::alphabetical,
         [](const DictionaryModel& a, const DictionaryModel& b) { return a.word.toLower() < b.word.toLower(); }},
    };
    return list;
}

DictionaryController::DictionaryController(QObject* parent) : DictionaryController(DictionaryRepository(SupabaseService::clientAccessor(), AppDatabase::instance()), parent) {}

DictionaryController::DictionaryController(DictionaryRepository repository, QObject* parent)
    : engine::ChangeNotifier(parent),
      _list(
          std::move(repository), this, [this] { notifyListeners(); }, "DictionaryController", starredFirst) {}

QCoro::Task<void> DictionaryController::loadEntries(QString userId) {
    return _list.load("loadEntries", std::move(userId));
}

QCoro::Task<void> DictionaryController::syncCloud(QString userId) { return _list.syncCloud(std::move(userId)); }

QCoro::Task<void> DictionaryController::addOrUpdateEntry(std::optional<QString> id, QString word,
                                                         std::optional<QString> replacement, bool isReplacement,
                                                         bool isStarred, bool isShared, QString userId) {
    if (userId.isEmpty()) co_return;
    // An empty id counts as none and becomes nullopt in the entry, so "no id" has a single form
    // from here on.
    const bool isNew = !id || id->isEmpty();
    DictionaryModel entry{
        isNew ? std::nullopt : id, word, replacement, isReplacement, isStarred, isShared, userId, schedulerNow()};
    // The event is made inside a callable, which leaves it to the list whether and when to create
    // it.
    auto saving = _list.save("addOrUpdateEntry", entry, [isNew] {
        return isNew ? PosthogService::dictionaryEntryCreated()
                     : PosthogService::track(QStringLiteral("dictionary_entry_updated"));
    });
    co_await saving;
}

QCoro::Task<void> DictionaryController::toggleStarred(QString userId, DictionaryModel entry) {
    // Without an id the save would look like that of a new entry, so such an entry is left alone.
    if (userId.isEmpty() || !entry.docId || entry.docId->isEmpty()) co_return;
    const bool starred = !entry.isStarred;
    // The creation time is not renewed here, unlike in addOrUpdateEntry, so starring does not make
    // an entry count as newer.
    const DictionaryModel flipped = entry.copyWith({.isStarred = starred});
    auto saving = _list.save("toggleStarred", flipped, [starred] {
        return PosthogService::track(QStringLiteral("dictionary_entry_starred_toggled"),
                                     PosthogService::Properties{{"starred", starred}});
    });
    co_await saving;
}

QCoro::Task<void> DictionaryController::deleteEntry(QString userId, QString id) {
    return _list.remove("deleteEntry", std::move(userId), std::move(id),
                        [] { return PosthogService::dictionaryEntryDeleted(); });
}

} // namespace vesk
