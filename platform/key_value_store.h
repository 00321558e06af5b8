#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk::platform {

// The store that the host and the library share: one flat space of string values in
// a JSON object on disk (mode 0600), replaced atomically on every write, so a crash
// or a failed write leaves the previous content readable.
class KeyValueStore {
public:
    // `filePath` is the JSON file; its folder is created (0700) on the first write.
    explicit KeyValueStore(QString filePath);

    // <GenericConfigLocation>/VeskVoice/store.json
    [[nodiscard]] static QString defaultPath();

    [[nodiscard]] std::optional<QString> read(const QString& key) const;
    // Each change is on disk when it returns true; on false nothing changed.
    [[nodiscard]] bool write(const QString& key, const QString& value);
    [[nodiscard]] bool remove(const QString& key);
    [[nodiscard]] bool clearAll();

    [[nodiscard]] const QString& filePath() const { return _filePath; }

private:
    void load();
    [[nodiscard]] bool commit(const nlohmann::ordered_json& next);

    QString _filePath;
    nlohmann::ordered_json _values = nlohmann::ordered_json::object();
};

} // namespace vesk::platform
