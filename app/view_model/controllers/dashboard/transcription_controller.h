#pragma once

#include "app/models/api_response.h"
#include "app/models/transcription_model.h"
#include "app/repositories/local_transcription_repository.h"

#include "engine/change_notifier.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AppDatabase;

// The history of dictations and file transcriptions, newest first, loaded a page at a time.
// Each page starts after the last row of the one before, so rows added or deleted between
// pages neither appear twice nor leave a row out. No operation throws: failures are logged
// "TranscriptionController.<method> error: <e>".
class TranscriptionController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // The signed-in user's id, read at each page; empty when nobody is signed in.
    using UserIdSource = std::function<QString()>;

    // `database`: the process's one database when null.
    explicit TranscriptionController(UserIdSource userId, AppDatabase* database = nullptr, QObject* parent = nullptr);

    // Starts loading, without data.
    [[nodiscard]] const ApiResponse<std::vector<TranscriptionModel>>& transcriptions() const { return _transcriptions; }
    [[nodiscard]] bool hasMore() const { return _hasMore; }

    // The next page; with `refresh` the first one again. A call without it while a page
    // loads does nothing.
    QCoro::Task<void> fetchTranscriptions(bool refresh = false);
    // Stores the row and puts it on top; its id, or nothing on failure.
    QCoro::Task<std::optional<QString>> addTranscription(TranscriptionModel model);
    // The same, letting the failure through to a caller that reports it itself.
    QCoro::Task<QString> storeTranscription(TranscriptionModel model);
    // Replaces the loaded row with the same id; nothing when none is loaded.
    void replaceTranscription(const TranscriptionModel& model);
    // The row with its audio copy.
    QCoro::Task<void> deleteTranscription(QString id);
    // All rows of the user with their audio copies; nothing for an empty id.
    QCoro::Task<void> deleteAllTranscriptions(QString userId);

private:
    void logError(const char* method, const std::exception& e) const;
    // The loaded rows, taken out of the list about to be replaced.
    [[nodiscard]] std::vector<TranscriptionModel> takeLoaded();

    UserIdSource _userId;
    LocalTranscriptionRepository _repository;
    ApiResponse<std::vector<TranscriptionModel>> _transcriptions =
        ApiResponse<std::vector<TranscriptionModel>>::loading();
    bool _hasMore = true;
    std::optional<HistoryCursor> _cursor;
    // Ids stored on top since the first page.
    QSet<QString> _storedOnTop;
    bool _pageLoading = false;
    // Counts refreshes and deletions of everything, so a page read before one is dropped.
    std::uint64_t _generation = 0;
};

} // namespace vesk
