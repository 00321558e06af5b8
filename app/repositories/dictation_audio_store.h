#pragma once

#include <QString>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// Private copies of dictation recordings, kept so a failed dictation can be
// retried and a history row deleted with its audio. Owns "dictation_audio" in the
// application-data folder and touches nothing outside it. Never fails to its
// caller; file work runs off the UI thread.
class DictationAudioStore {
public:
    static constexpr const char* folderName = "dictation_audio";

    DictationAudioStore() = delete;

    // The application-data folder followed by "/dictation_audio"; empty when the
    // platform has no such folder.
    [[nodiscard]] static QString folder();

    // Keeps an existing recording in the store (a link to a private recording on the same
    // file system, else a copy); the kept file's absolute path, or nothing when the source is
    // missing or it cannot be kept.
    static QCoro::Task<std::optional<QString>> persist(QString sourcePath);
    // Deletes a kept copy; nothing, the empty text, a missing file or a path outside
    // the store leave everything as it is.
    static QCoro::Task<void> remove(std::optional<QString> path);

    // The kept copy's extension: the suffix of the file name, "m4a" when it has none.
    [[nodiscard]] static QString extensionFor(const QString& sourcePath);
};

} // namespace vesk
