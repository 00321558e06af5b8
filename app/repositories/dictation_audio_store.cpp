#include "app/repositories/dictation_audio_store.h"

#include "private_files/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

#include <QCoroFuture>
#include <QCoroTask>

#include <functional>
#include <iostream>
#include <memory>

#include <sys/stat.h>

namespace vesk {

namespace {

template <typename T>
QFuture<T> inBackground(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        if constexpr (std::is_void_v<T>) work();
        else promise->addResult(work());
        promise->finish();
    });
    return future;
}

bool openToOthers(const QString& folder) {
    struct stat st {};
    return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & 0077) != 0;
}

// A folder left open to others may hold copies as open: they become 0600 with it.
void narrowEarlierCopies(const QString& folder) {
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!private_files::makeFilePrivate(file.filePath()))
            std::cout << "DictationAudioStore: cannot make " << file.fileName().toStdString() << " private"
                      << std::endl;
    }
}

struct Persisted {
    std::optional<QString> path;
    bool linked = false; // a second link to the recording, not yet on the disk
};

Persisted copyIntoStore(const QString& source, const QString& folder) {
    try {
        if (source.isEmpty() || !QFileInfo::exists(source)) return {};
        if (folder.isEmpty()) throw std::runtime_error("no application-data folder");
        const bool wasOpen = openToOthers(folder);
        if (!private_files::makePrivateFolder(folder))
            throw std::runtime_error("cannot create " + folder.toStdString());
        if (wasOpen) narrowEarlierCopies(folder);
        const QString target = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces)
                               + QLatin1Char('.') + DictationAudioStore::extensionFor(source);
        // Recordings are the user's words: 0600, and never half a file under the final name. The
        // host replaces its recording file for each new recording rather than rewriting it, so
        // a link to it keeps this recording as it is, at no cost on the way to the transcript.
        const private_files::KeepResult kept = private_files::keepFile(source, target);
        if (kept.kept == private_files::Kept::None) throw std::runtime_error(kept.error.toStdString());
        return {target, kept.kept == private_files::Kept::Linked};
    } catch (const std::exception& e) {
        std::cout << "DictationAudioStore: failed to persist audio: " << e.what() << std::endl;
        return {};
    }
}

// Only a file directly inside the store's folder may be deleted.
bool insideStore(const QFileInfo& file, const QString& folder) {
    const QString store = folder.isEmpty() ? QString() : QDir(folder).canonicalPath();
    return !store.isEmpty() && QDir(file.absolutePath()).canonicalPath() == store;
}

void deleteFromStore(const QString& path, const QString& folder) {
    try {
        const QFileInfo info(path);
        if (!info.exists()) return;
        if (!info.isFile() || !insideStore(info, folder))
            throw std::runtime_error("not a file of the audio store: " + path.toStdString());
        QFile file(path);
        if (!file.remove()) throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        std::cout << "DictationAudioStore: failed to delete audio: " << e.what() << std::endl;
    }
}

} // namespace

QString DictationAudioStore::folder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) return {};
    return base + QLatin1Char('/') + QLatin1String(folderName);
}

QString DictationAudioStore::extensionFor(const QString& sourcePath) {
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden file, not an extension.
    if (dot <= 0 || dot == name.size() - 1) return QStringLiteral("m4a");
    return name.mid(dot + 1);
}

QCoro::Task<std::optional<QString>> DictationAudioStore::persist(QString sourcePath) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    // Named before awaiting: g++ 12 may destroy a temporary of the awaited expression twice.
    const QFuture<std::optional<QString>> copied = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, sourcePath, folder = folder()] {
        const Persisted persisted = copyIntoStore(sourcePath, folder);
        promise->addResult(persisted.path);
        promise->finish();
        // The dictation goes on meanwhile: the link is synced while the recording is transcribed.
        if (persisted.linked) private_files::syncToDisk(*persisted.path);
    });
    co_return co_await copied;
}

QCoro::Task<void> DictationAudioStore::remove(std::optional<QString> path) {
    if (!path || path->isEmpty()) co_return;
    const QFuture<void> deleted =
        inBackground<void>([file = *path, folder = folder()] { deleteFromStore(file, folder); });
    co_await deleted;
}

} // namespace vesk
