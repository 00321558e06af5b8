/*
 * Holds one user's items in memory, writes each change to the local store first and to the backend
 * second, and serves a sorted and searched view of them. The item type's traits supply the local
 * read, the sync, the ids, the matching and the sort orders. Every new list goes through setItems,
 * which also drops the cached views, so sortedAndFiltered rebuilds them on its next call. The
 * coroutines hold the owner in a QPointer and stop without touching a member once it is gone.
 */
#pragma once

// The bodies of VocabularyList, included only by the controllers that specialise its traits.
#include "app/view_model/controllers/dashboard/list_edits.h"
#include "app/view_model/controllers/dashboard/vocabulary_list.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

#include <algorithm>
#include <exception>

namespace vesk {

// Each coroutine works on a copy of the repository, which lives as long as its frame, and
// checks the owner after every co_await; each task is named before it is awaited (g++ 12 may
// destroy an awaited temporary twice).

template <typename Model>
VocabularyList<Model>::VocabularyList(Repository repository, QObject* owner, std::function<void()> notify,
                                      const char* ownerName, const char* sortOption)
    : _repository(std::move(repository)), _owner(owner), _notify(std::move(notify)), _ownerName(ownerName),
      _sortOption(QString::fromLatin1(sortOption)) {}

template <typename Model>
void VocabularyList<Model>::logError(const char* method, const std::exception& e) const {
    engine::logLine(QLatin1String(_ownerName) + QLatin1Char('.') + QLatin1String(method) + QStringLiteral(" error: ")
                    + QString::fromUtf8(e.what()));
}

template <typename Model>
QCoro::Task<void> VocabularyList<Model>::load(const char* method, QString userId) {
    // An empty id returns before the loading state is set, so the items already shown stay.
    if (userId.isEmpty()) co_return;
    const Repository repository = _repository;
    const QPointer<QObject> owner = _owner;
    // Carries no data: the former items disappear while the read runs, and a failed read leaves an
    // error in their place.
    setItems(Items::loading());
    _notify();
    try {
        auto reading = Traits::getLocal(repository, userId);
        std::vector<Model> items = co_await reading;
        if (!owner) co_return;
        setItems(Items::completed(std::move(items)));
    } catch (const std::exception& e) {
        if (!owner) co_return;
        logError(method, e);
        setItems(Items::error(QString::fromUtf8(e.what())));
    }
    _notify();
}

template <typename Model>
QCoro::Task<void> VocabularyList<Model>::syncCloud(QString userId) {
    // begin() comes last in the condition, so a call without a user never marks a sync as started.
    // Each later path with a living owner ends in finish or fail.
    if (userId.isEmpty() || !_sync.begin()) co_return;
    const Repository repository = _repository;
    const QPointer<QObject> owner = _owner;
    try {
        auto syncing = Traits::sync(repository, userId);
        const SyncOutcome outcome = co_await syncing;
        // The list is read again after the sync, so it shows what the local store holds then. No
        // member is used between the two waits, so one owner check after them is enough.
        auto reading = Traits::getLocal(repository, userId);
        std::vector<Model> items = co_await reading;
        if (!owner) co_return;
        setItems(Items::completed(std::move(items)));
        _sync.finish(outcome.refused);
    } catch (const std::exception& e) {
        if (!owner) co_return;
        logError("syncCloud", e);
        // Only the sync status turns into an error; the items keep their last state.
        _sync.fail(QString::fromUtf8(e.what()));
    }
}

template <typename Model>
QCoro::Task<void> VocabularyList<Model>::save(const char* method, Model item, Event event) {
    const Repository repository = _repository;
    const QPointer<QObject> owner = _owner;
    _notify();
    try {
        auto saving = repository.addLocal(item);
        // The stored id is put into the item before it is shown and uploaded, so the list, the
        // local store and the backend all use the same one.
        Traits::id(item) = co_await saving;
        if (!owner) co_return;
        setItems(Items::completed(list_edits::replacedOrPrepended(loaded(), item, Traits::idOf)));
        _notify();
        // When this throws, the item is already stored and listed and remains so; the failure is
        // logged and the event is not sent.
        auto uploading = repository.saveToCloud(item);
        co_await uploading;
        if (!owner) co_return;
        _notify();
        engine::fireAndForget(event(), std::string(_ownerName) + ": analytics");
    } catch (const std::exception& e) {
        if (!owner) co_return;
        logError(method, e);
        _notify();
    }
}

template <typename Model>
QCoro::Task<void> VocabularyList<Model>::remove(const char* method, QString userId, QString id, Event event) {
    if (userId.isEmpty() || id.isEmpty()) co_return;
    const Repository repository = _repository;
    const QPointer<QObject> owner = _owner;
    try {
        // The same order as save: once the local deletion is done the item leaves the list, and a
        // failing backend call does not bring it back.
        auto deleting = repository.deleteLocal(id);
        co_await deleting;
        if (!owner) co_return;
        setItems(Items::completed(list_edits::without(loaded(), id, Traits::idOf)));
        _notify();
        auto uploading = repository.deleteFromCloud(userId, id);
        co_await uploading;
        if (!owner) co_return;
        engine::fireAndForget(event(), std::string(_ownerName) + ": analytics");
    } catch (const std::exception& e) {
        if (!owner) co_return;
        logError(method, e);
        _notify();
    }
}

template <typename Model>
void VocabularyList<Model>::setItems(Items items) {
    _items = std::move(items);
    // Both caches are built from the items, and references handed out by sortedAndFiltered end
    // here.
    _sorted.reset();
    _filtered.clear();
}

template <typename Model>
const std::vector<Model>& VocabularyList<Model>::sortedAndFiltered() const {
    if (!_sorted) {
        // Sorts a copy, so `_items` keeps its loaded order and another sort option starts from
        // that again. The stable sort leaves items that compare equal in loaded order.
        std::vector<Model> list = loaded();
        // Any other label leaves the order as loaded.
        for (const auto& [label, before] : Traits::orders())
            if (_sortOption == QLatin1String(label)) std::stable_sort(list.begin(), list.end(), before);
        _sorted = std::move(list);
        _filtered.clear();
    }
    const QString& query = _lowerQuery;
    // The stored search results stay: they still fit the items and the sort, and the loop below
    // discards those a later query cannot use.
    if (query.isEmpty()) return *_sorted;
    // What matches a query matches each of its prefixes, so a longer query needs only the
    // result of a shorter one; the sort's order survives the filter.
    while (!_filtered.empty() && !query.startsWith(_filtered.back().query)) _filtered.pop_back();
    // Typing “ca” and then “cat” stores two results, the second filtered from the first. Going
    // back to “ca” pops “cat” and finds “ca” ready; “dog” pops both and filters the whole sorted
    // list.
    if (_filtered.empty() || _filtered.back().query != query) {
        // May refer into `_filtered`, so the new result is built completely before push_back,
        // which can move the elements.
        const std::vector<Model>& from = _filtered.empty() ? *_sorted : _filtered.back().items;
        std::vector<Model> narrowed;
        for (const Model& item : from)
            if (Traits::matches(item, query)) narrowed.push_back(item);
        _filtered.push_back({query, std::move(narrowed)});
    }
    return _filtered.back().items;
}

template <typename Model>
void VocabularyList<Model>::setSearchQuery(QString query) {
    _searchQuery = std::move(query);
    // Traits::matches gets this lower-cased form, while searchQuery() returns the text as typed.
    // The caches stay, since sortedAndFiltered compares their queries itself.
    _lowerQuery = _searchQuery.toLower();
    _notify();
}

template <typename Model>
void VocabularyList<Model>::setSortOption(QString option) {
    _sortOption = std::move(option);
    _sorted.reset();
    _filtered.clear();
    _notify();
}

} // namespace vesk
