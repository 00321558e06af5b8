/*
 * Passes string preferences to the shared store, with each key going through `stored` first, so
 * "theme" is kept as "preferences.theme".
 */
#include "host/plugins/preferences_plugin.h"

#include "platform/key_value_store.h"

namespace vesk::host {

namespace {
QString stored(const QString& key) { return QString::fromLatin1(PreferencesPlugin::kPrefix) + key; }
} // namespace

std::optional<QString> PreferencesPlugin::getString(const QString& key) { return _store.read(stored(key)); }

bool PreferencesPlugin::setString(const QString& key, const QString& value) { return _store.write(stored(key), value); }

bool PreferencesPlugin::remove(const QString& key) {
    // A key that is absent already counts as removed, without calling the store's `remove`.
    if (!_store.read(stored(key))) return true;
    return _store.remove(stored(key));
}

} // namespace vesk::host
