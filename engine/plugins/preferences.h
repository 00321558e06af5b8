#pragma once

#include <QString>

#include <optional>

namespace vesk::engine {

// Small text preferences kept by the host under a key prefix of their own, apart from the
// library's keys in the shared store; the host implements it.
class Preferences {
public:
    virtual ~Preferences() = default;
    [[nodiscard]] virtual std::optional<QString> getString(const QString& key) = 0;
    // True once the value is stored.
    virtual bool setString(const QString& key, const QString& value) = 0;
    // True when the key is gone afterwards (also when it was never there).
    virtual bool remove(const QString& key) = 0;
};

} // namespace vesk::engine
