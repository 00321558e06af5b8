/*
 * Keeps the string values in memory and mirrors them to one JSON file. The constructor loads the
 * file once, and read() then answers from memory without opening it again. Each change is made on
 * a copy that goes through commit(), which takes it over only after the file was replaced, so a
 * failed write leaves memory as it was.
 */
#include "platform/key_value_store.h"

#include "engine/log.h"

#include "private_files/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <iostream>

namespace vesk::platform {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

constexpr engine::LogArea keyValueStoreLog{"KeyValueStore", engine::LogArea::Form::Bracketed};

} // namespace

KeyValueStore::KeyValueStore(QString filePath) : _filePath(std::move(filePath)) { load(); }

QString KeyValueStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/VeskVoice/store.json");
}

void KeyValueStore::load() {
    const QFileInfo info(_filePath);
    // Temp files of a write that never finished hold nothing we need.
    const QString prefix = info.fileName() + QLatin1String(private_files::kTempMarker);
    const QStringList leftovers = info.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers) QFile::remove(info.dir().filePath(name));

    QFile file(_filePath);
    // No file is the ordinary first start: _values stays an empty object and nothing is logged.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        keyValueStoreLog("Cannot read " + utf8(_filePath) + "; starting empty");
        return;
    }
    const QByteArray bytes = file.readAll();
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value. A bare
    // array or number parses, but has no keys and is refused too.
    auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Keep the unreadable file for the user instead of overwriting it on the next write.
        const QString aside = _filePath + QStringLiteral(".corrupt");
        // QFile::rename() does not overwrite, so an earlier copy has to go first; just the latest
        // one is kept.
        QFile::remove(aside);
        file.close();
        QFile::rename(_filePath, aside);
        keyValueStoreLog("Unreadable store moved to " + utf8(aside) + "; starting empty");
        return;
    }
    _values = std::move(parsed);
}

std::optional<QString> KeyValueStore::read(const QString& key) const {
    const auto it = _values.find(utf8(key));
    // A value that is not a string reads as absent, yet it stays in _values and is written back
    // with the next change.
    if (it == _values.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool KeyValueStore::write(const QString& key, const QString& value) {
    nlohmann::ordered_json next = _values;
    next[utf8(key)] = utf8(value);
    return commit(next);
}

bool KeyValueStore::remove(const QString& key) {
    // Removing an absent key succeeds without touching the disk.
    if (!_values.contains(utf8(key))) return true;
    nlohmann::ordered_json next = _values;
    next.erase(utf8(key));
    return commit(next);
}

// Writes an empty object; the file itself stays.
bool KeyValueStore::clearAll() { return commit(nlohmann::ordered_json::object()); }

bool KeyValueStore::commit(const nlohmann::ordered_json& next) {
    const QString folder = QFileInfo(_filePath).absolutePath();
    if (!private_files::ensurePrivateFolder(folder)) {
        keyValueStoreLog("Cannot create " + utf8(folder));
        return false;
    }
    // With the replace handler, invalid UTF-8 becomes the replacement character; by default dump()
    // would throw.
    const std::string bytes = next.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const QString error = private_files::replaceFile(_filePath, QByteArray::fromStdString(bytes));
    if (!error.isEmpty()) {
        keyValueStoreLog("Write failed: " + utf8(error));
        return false;
    }
    _values = next;
    return true;
}

} // namespace vesk::platform
