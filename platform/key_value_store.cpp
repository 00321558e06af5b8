#include "platform/key_value_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

constexpr const char* kTempMarker = ".tmp-";

std::string utf8(const QString& text) { return text.toStdString(); }

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void log(const std::string& line) { std::cout << "[KeyValueStore] " << line << std::endl; }

} // namespace

KeyValueStore::KeyValueStore(QString filePath) : _filePath(std::move(filePath)) { load(); }

QString KeyValueStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/VeskVoice/store.json");
}

void KeyValueStore::load() {
    const QFileInfo info(_filePath);
    // Temp files of a write that never finished hold nothing we need.
    const QString prefix = info.fileName() + QLatin1String(kTempMarker);
    const QStringList leftovers = info.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers) QFile::remove(info.dir().filePath(name));

    QFile file(_filePath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        log("Cannot read " + utf8(_filePath) + "; starting empty");
        return;
    }
    const QByteArray bytes = file.readAll();
    auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Keep the unreadable file for the user instead of overwriting it on the next write.
        const QString aside = _filePath + QStringLiteral(".corrupt");
        QFile::remove(aside);
        file.close();
        QFile::rename(_filePath, aside);
        log("Unreadable store moved to " + utf8(aside) + "; starting empty");
        return;
    }
    _values = std::move(parsed);
}

std::optional<QString> KeyValueStore::read(const QString& key) const {
    const auto it = _values.find(utf8(key));
    if (it == _values.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool KeyValueStore::write(const QString& key, const QString& value) {
    nlohmann::ordered_json next = _values;
    next[utf8(key)] = utf8(value);
    return commit(next);
}

bool KeyValueStore::remove(const QString& key) {
    if (!_values.contains(utf8(key))) return true;
    nlohmann::ordered_json next = _values;
    next.erase(utf8(key));
    return commit(next);
}

bool KeyValueStore::clearAll() { return commit(nlohmann::ordered_json::object()); }

bool KeyValueStore::commit(const nlohmann::ordered_json& next) {
    const QFileInfo info(_filePath);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            log("Cannot create " + utf8(folder));
            return false;
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const std::string bytes = next.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    QByteArray tmpl = QFile::encodeName(_filePath + QLatin1String(kTempMarker)) + "XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        log(std::string("Cannot create a temporary file: ") + std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.constData(), QFile::encodeName(_filePath).constData()) == 0;
    if (!ok) {
        log(std::string("Write failed: ") + std::strerror(savedErrno ? savedErrno : errno));
        ::unlink(tmpl.constData());
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    _values = next;
    return true;
}

} // namespace vesk::platform
