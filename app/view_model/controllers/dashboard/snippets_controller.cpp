#include "app/view_model/controllers/dashboard/snippets_controller.h"

#include "app/view_model/controllers/dashboard/list_edits.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>
#include <QPointer>

#include <algorithm>

namespace vesk {

// Each coroutine works on a copy of the repository, which lives as long as its frame; each
// task is named before it is awaited (g++ 12 may destroy an awaited temporary twice).
namespace {

std::optional<QString> idOf(const SnippetModel& snippet) { return snippet.id; }

void sendEvent(QCoro::Task<void> event) { engine::fireAndForget(std::move(event), "SnippetsController: analytics"); }

} // namespace

SnippetsController::SnippetsController(QObject* parent) : SnippetsController(SnippetsRepository(), parent) {}

SnippetsController::SnippetsController(SnippetsRepository repository, QObject* parent)
    : engine::ChangeNotifier(parent), _repository(std::move(repository)) {}

void SnippetsController::logError(const char* method, const std::exception& e) const {
    engine::logLine(QStringLiteral("SnippetsController.") + QLatin1String(method) + QStringLiteral(" error: ")
                    + QString::fromUtf8(e.what()));
}

std::vector<SnippetModel> SnippetsController::loaded() const { return _snippets.data.value_or(std::vector<SnippetModel>{}); }

QCoro::Task<void> SnippetsController::loadSnippets(QString userId) {
    if (userId.isEmpty()) co_return;
    const SnippetsRepository repository = _repository;
    QPointer<SnippetsController> self(this);
    _snippets = ApiResponse<std::vector<SnippetModel>>::loading();
    notifyListeners();
    try {
        auto reading = repository.getLocalSnippets(userId);
        std::vector<SnippetModel> snippets = co_await reading;
        if (!self) co_return;
        _snippets = ApiResponse<std::vector<SnippetModel>>::completed(std::move(snippets));
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("loadSnippets", e);
        _snippets = ApiResponse<std::vector<SnippetModel>>::error(QString::fromUtf8(e.what()));
    }
    notifyListeners();
}

QCoro::Task<void> SnippetsController::syncCloud(QString userId) {
    if (userId.isEmpty() || !_sync.begin()) co_return;
    const SnippetsRepository repository = _repository;
    QPointer<SnippetsController> self(this);
    try {
        auto syncing = repository.syncSnippets(userId);
        co_await syncing;
        auto reading = repository.getLocalSnippets(userId);
        std::vector<SnippetModel> snippets = co_await reading;
        if (!self) co_return;
        _snippets = ApiResponse<std::vector<SnippetModel>>::completed(std::move(snippets));
        _sync.succeed();
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("syncCloud", e);
        _sync.fail(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> SnippetsController::addOrUpdateSnippet(std::optional<QString> id, QString trigger,
                                                         QString expansion, QString userId) {
    if (userId.isEmpty()) co_return;
    const SnippetsRepository repository = _repository;
    QPointer<SnippetsController> self(this);
    notifyListeners();
    const bool isNew = !id || id->isEmpty();
    SnippetModel snippet{isNew ? std::nullopt : id, trigger, expansion, userId, DateTime::now()};
    try {
        auto saving = repository.addLocal(snippet);
        snippet.id = co_await saving;
        if (!self) co_return;
        _snippets = ApiResponse<std::vector<SnippetModel>>::completed(
            list_edits::replacedOrPrepended(loaded(), snippet, idOf));
        notifyListeners();
        auto uploading = repository.saveToCloud(snippet);
        co_await uploading;
        if (!self) co_return;
        notifyListeners();
        sendEvent(isNew ? PosthogService::snippetCreated() : PosthogService::track(QStringLiteral("snippet_updated")));
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("addOrUpdateSnippet", e);
        notifyListeners();
    }
}

QCoro::Task<void> SnippetsController::deleteSnippet(QString userId, QString id) {
    if (userId.isEmpty() || id.isEmpty()) co_return;
    const SnippetsRepository repository = _repository;
    QPointer<SnippetsController> self(this);
    try {
        auto deleting = repository.deleteLocal(id);
        co_await deleting;
        if (!self) co_return;
        _snippets = ApiResponse<std::vector<SnippetModel>>::completed(list_edits::without(loaded(), id, idOf));
        notifyListeners();
        auto uploading = repository.deleteFromCloud(userId, id);
        co_await uploading;
        sendEvent(PosthogService::snippetDeleted());
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("deleteSnippet", e);
        notifyListeners();
    }
}

std::vector<SnippetModel> SnippetsController::sortedAndFilteredSnippets() const {
    std::vector<SnippetModel> list = loaded();
    if (!_searchQuery.isEmpty()) {
        const QString query = _searchQuery.toLower();
        std::erase_if(list, [&](const SnippetModel& s) {
            return !s.trigger.toLower().contains(query) && !s.expansion.toLower().contains(query);
        });
    }
    if (_sortOption == QLatin1String(newestFirst))
        std::stable_sort(list.begin(), list.end(),
                         [](const SnippetModel& a, const SnippetModel& b) { return a.createdAt.isAfter(b.createdAt); });
    else if (_sortOption == QLatin1String(oldestFirst))
        std::stable_sort(list.begin(), list.end(),
                         [](const SnippetModel& a, const SnippetModel& b) { return a.createdAt.isBefore(b.createdAt); });
    else if (_sortOption == QLatin1String(alphabetical))
        std::stable_sort(list.begin(), list.end(), [](const SnippetModel& a, const SnippetModel& b) {
            return a.trigger.toLower() < b.trigger.toLower();
        });
    return list;
}

void SnippetsController::setSearchQuery(QString query) {
    _searchQuery = std::move(query);
    notifyListeners();
}

void SnippetsController::setSortOption(QString option) {
    _sortOption = std::move(option);
    notifyListeners();
}

} // namespace vesk
