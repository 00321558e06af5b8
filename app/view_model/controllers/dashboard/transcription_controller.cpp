/*
 * Loads one user's history page by page into the list and keeps that list in step with the
 * database as rows are added, replaced and deleted. A read remembers `_generation` before it
 * waits; a refresh or a deletion of everything raises that number, and a page that returns under
 * an older one is thrown away. `_cursor` marks where the next page starts, and `_storedOnTop`
 * keeps rows an add has already shown out of later pages. The first load has to be a refresh,
 * because the list starts as loading and a plain fetch returns while it is.
 */
#include "app/view_model/controllers/dashboard/transcription_controller.h"

#include "app/database/app_database.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/view_model/controllers/dashboard/list_edits.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>

namespace vesk {

// Each task is named before it is awaited (g++ 12 may destroy an awaited temporary twice).
namespace {

using List = ApiResponse<std::vector<TranscriptionModel>>;

std::optional<QString> idOf(const TranscriptionModel& row) { return row.docId; }

} // namespace

TranscriptionController::TranscriptionController(UserIdSource userId, AppDatabase* database, QObject* parent)
    : engine::ChangeNotifier(parent), _userId(std::move(userId)),
      _repository(database ? *database : AppDatabase::instance()) {}

void TranscriptionController::logError(const char* method, const std::exception& e) const {
    engine::logLine(QStringLiteral("TranscriptionController.") + QLatin1String(method) + QStringLiteral(" error: ")
                    + QString::fromUtf8(e.what()));
}

// Empties `data` but leaves the status alone, so a caller has to assign a new list before
// listeners look again. With nothing loaded the result is an empty vector.
std::vector<TranscriptionModel> TranscriptionController::takeLoaded() {
    // The list is replaced right after: its rows move instead of being copied, thousands a page.
    std::vector<TranscriptionModel> rows;
    if (_transcriptions.data) rows = std::move(*_transcriptions.data);
    _transcriptions.data.reset();
    return rows;
}

QCoro::Task<void> TranscriptionController::fetchTranscriptions(bool refresh) {
    if (!refresh && (_transcriptions.status == Status::loading || _pageLoading)) co_return;
    if (refresh) {
        // Raised before anything waits, so a page still being read finds a different number when
        // it returns and touches nothing.
        ++_generation;
        _pageLoading = false; // the page on its way is dropped
        _transcriptions = List::loading();
        _cursor.reset();
        _hasMore = true;
        _storedOnTop.clear();
    }
    if (!_hasMore) co_return;
    // The rows loaded so far travel inside the loading state and stay visible while the next page
    // is read.
    if (!refresh) _transcriptions = List::loading(takeLoaded());
    notifyListeners();
    const QString userId = _userId ? _userId() : QString();
    if (userId.isEmpty()) {
        engine::logLine(QStringLiteral("TranscriptionController: no userId, skipping fetch"));
        co_return;
    }
    const LocalTranscriptionRepository repository = _repository;
    QPointer<TranscriptionController> self(this);
    const std::uint64_t generation = _generation;
    _pageLoading = true;
    try {
        auto reading = repository.fetchPageAfter(_cursor, userId);
        const TranscriptionPage page = co_await reading;
        // A dropped page leaves `_pageLoading` as it is: by now the flag belongs to the refresh
        // that replaced this read.
        if (!self || generation != _generation) co_return;
        std::vector<TranscriptionModel> rows = takeLoaded();
        // Pages follow each other strictly in time, so only a row stored on top since the first
        // page can be in this one too (one stored while the page was read).
        for (const TranscriptionModel& row : page.items)
            if (_storedOnTop.isEmpty() || !_storedOnTop.contains(row.docId.value_or(QString()))) rows.push_back(row);
        // Taken from the page and not from the filtered rows, so the cursor moves on even when
        // every row of the page was skipped. An empty page keeps the old cursor.
        if (!page.items.empty()) _cursor = HistoryCursor::after(page.items.back());
        _hasMore = page.hasMore;
        _transcriptions = List::completed(std::move(rows));
    } catch (const std::exception& e) {
        if (!self || generation != _generation) co_return;
        logError("fetchTranscriptions", e);
        // The raw text (a database's or library's) stays in the log line above.
        _transcriptions = List::error(QStringLiteral("Your history could not be loaded."), _transcriptions.data);
    }
    _pageLoading = false;
    notifyListeners();
}

QCoro::Task<std::optional<QString>> TranscriptionController::addTranscription(TranscriptionModel model) {
    QPointer<TranscriptionController> self(this);
    try {
        auto storing = storeTranscription(std::move(model));
        co_return co_await storing;
    } catch (const std::exception& e) {
        if (self) logError("addTranscription", e);
    }
    co_return std::nullopt;
}

QCoro::Task<QString> TranscriptionController::storeTranscription(TranscriptionModel model) {
    const LocalTranscriptionRepository repository = _repository;
    QPointer<TranscriptionController> self(this);
    // The write comes first; when it throws, the list is unchanged and the exception reaches the
    // caller. addTranscription turns it into a log line and an empty result.
    auto adding = repository.add(model);
    const QString id = co_await adding;
    if (!self) co_return id;
    model.docId = id;
    _storedOnTop.insert(id);
    std::vector<TranscriptionModel> rows = takeLoaded();
    // A row stored again under an id that is already loaded moves to the top instead of appearing
    // twice.
    std::erase_if(rows, [&](const TranscriptionModel& row) { return row.docId == id; });
    rows.insert(rows.begin(), model);
    // The status becomes completed even while a page is on its way; from then on `_pageLoading`
    // alone holds back a second plain fetch.
    _transcriptions = List::completed(std::move(rows));
    notifyListeners();
    co_return id;
}

void TranscriptionController::replaceTranscription(const TranscriptionModel& model) {
    if (!model.docId || !_transcriptions.data || !list_edits::contains(*_transcriptions.data, *model.docId, idOf))
        return;
    _transcriptions = List::completed(list_edits::replacedOrPrepended(takeLoaded(), model, idOf));
    notifyListeners();
}

QCoro::Task<void> TranscriptionController::deleteTranscription(QString id) {
    const LocalTranscriptionRepository repository = _repository;
    QPointer<TranscriptionController> self(this);
    notifyListeners();
    try {
        // The row is read first because it names the audio file, and the file goes before the row.
        // If either removal throws, the list keeps the row.
        auto reading = repository.getById(id);
        const std::optional<TranscriptionModel> row = co_await reading;
        auto removingAudio = DictationAudioStore::remove(row ? row->audioPath : std::nullopt);
        co_await removingAudio;
        auto removing = repository.remove(id);
        co_await removing;
        if (!self) co_return;
        _transcriptions = List::completed(list_edits::without(takeLoaded(), id, idOf));
        engine::fireAndForget(PosthogService::transcriptionDeleted(), "TranscriptionController: analytics");
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("deleteTranscription", e);
    }
    notifyListeners();
}

QCoro::Task<void> TranscriptionController::deleteAllTranscriptions(QString userId) {
    if (userId.isEmpty()) co_return;
    const LocalTranscriptionRepository repository = _repository;
    QPointer<TranscriptionController> self(this);
    notifyListeners();
    try {
        // The paths are collected while the rows still exist; after deleteAll nothing would name
        // the files.
        auto listing = repository.audioPathsForUser(userId);
        const QStringList paths = co_await listing;
        for (const QString& path : paths) {
            auto removingAudio = DictationAudioStore::remove(path);
            co_await removingAudio;
        }
        auto removing = repository.deleteAll(userId);
        co_await removing;
        if (!self) co_return;
        // Without this, a page read before the deletion would put its deleted rows back into the
        // list.
        ++_generation;
        _pageLoading = false;
        _transcriptions = List::completed(std::vector<TranscriptionModel>{});
        _cursor.reset();
        // Plain fetches now return at once; a refresh sets this to true again.
        _hasMore = false;
        _storedOnTop.clear();
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("deleteAllTranscriptions", e);
    }
    notifyListeners();
}

} // namespace vesk
