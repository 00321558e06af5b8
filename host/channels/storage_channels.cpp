/*
 * Serves two method channels whose calls can change the menu. Storage calls go to the key-value
 * store, and a successful write of the user or the language list is also parsed to refresh the
 * menu; update calls only pick a menu change. Menu item updates are posted to the scheduler and
 * check a QPointer first, so a menu destroyed in the meantime is skipped. Store and scheduler are
 * held by reference and must outlive the channels.
 */
#include "host/channels/storage_channels.h"

#include "contract/channels.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"
#include "host/channels/menu_model.h"
#include "host/channels/stored_languages.h"
#include "platform/key_value_store.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <map>

namespace vesk::host {

using namespace contract;

namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using Json = nlohmann::ordered_json;
using StringMap = std::map<std::string, std::string>;

// The arguments as a string-to-string map; nothing when they are missing or any key or
// value in them is not a string.
std::optional<StringMap> stringMap(const EncodableValue& arguments) {
    const auto* map = arguments.getIf<EncodableMap>();
    if (!map) return std::nullopt;
    StringMap strings;
    for (const auto& [key, value] : *map) {
        const auto* k = key.getIf<std::string>();
        const auto* v = value.getIf<std::string>();
        // One wrong entry rejects the whole map: {"key": "a", "value": 5} yields nothing, so a
        // write with it answers false and stores nothing.
        if (!k || !v) return std::nullopt;
        strings.emplace(*k, *v);
    }
    return strings;
}

// Passes a missing map on as a missing entry, so callers test only the entry they need.
std::optional<QString> entry(const std::optional<StringMap>& map, const char* name) {
    if (!map) return std::nullopt;
    const auto it = map->find(name);
    if (it == map->end()) return std::nullopt;
    return QString::fromStdString(it->second);
}

// Parses with exceptions turned off: malformed text gives a discarded value, which becomes none
// here, and nothing is thrown into the channel handler.
std::optional<Json> parse(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    auto json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// A JSON integer, or a number with an integral value; anything else counts as 0.
qint64 integerOrZero(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    // Unsigned comes first because is_number_integer is also true for unsigned values, and a value
    // above the qint64 maximum would not survive the cast; it counts as 0.
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        return value <= static_cast<uint64_t>(std::numeric_limits<qint64>::max()) ? static_cast<qint64>(value) : 0;
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // 12.0 gives 12 and 12.5 gives 0. The bound lies below 2^63, about 9.22e18, so the cast
        // cannot overflow.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18)
            return static_cast<qint64>(value);
    }
    return 0;
}

// Text that is not a non-empty JSON object leaves the menu as it was. The two members are handled
// independently, so a user without totals can still change the language.
void reactToUser(const QString& text, QPointer<MenuModel> menu, engine::Scheduler& scheduler) {
    const auto user = parse(text);
    if (!user || !user->is_object() || user->empty()) return;
    const auto lifetime = user->find("lifetime");
    if (lifetime != user->end() && lifetime->is_object()) {
        // A missing or unusable total becomes 0 and is shown: {"totalWords": 1200} alone posts
        // 1200 words and 0 seconds.
        const qint64 words = integerOrZero(*lifetime, "totalWords");
        const qint64 seconds = integerOrZero(*lifetime, "savedSeconds");
        scheduler.post([menu, words, seconds] {
            if (!menu) return;
            menu->updateTotalWordsMenuItem(words);
            menu->updateSavedMinutesMenuItem(seconds);
        });
    }
    const auto language = user->find("preferredLanguage");
    if (language != user->end() && language->is_string()) {
        // The code is set at once and only the rebuild is posted, so the rebuild finds the new
        // selection in place.
        if (menu) menu->setSelectedLanguageCode(QString::fromStdString(language->get<std::string>()));
        scheduler.post([menu] {
            if (menu) menu->updateLanguageMenu();
        });
    }
}

// A list that does not parse keeps the menu's current languages, while an empty array replaces
// them with none.
void reactToLanguages(const QString& text, QPointer<MenuModel> menu, engine::Scheduler& scheduler) {
    const auto list = parseStoredLanguages(text);
    if (!list) return;
    QList<MenuLanguage> languages;
    // The order changes here: name comes before code, unlike in StoredLanguage. Both are strings,
    // so a swap would still compile. Missing members become empty strings.
    for (const StoredLanguage& item : *list)
        languages.append({item.name.value_or(QString()), item.code.value_or(QString()), item.flag.value_or(QString())});
    if (menu) menu->setAvailableLanguages(std::move(languages));
    scheduler.post([menu] {
        if (menu) menu->updateLanguageMenu();
    });
}

} // namespace

NativeStorageChannel::NativeStorageChannel(engine::BinaryMessenger& messenger, platform::KeyValueStore& store,
                                           MenuModel& menu, engine::Scheduler& scheduler)
    : _channel(std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(native_storage::kChannel))) {
    _channel->setMethodCallHandler([&store, &scheduler, menu = QPointer<MenuModel>(&menu)](
                                       const engine::MethodCall& call, engine::MethodResponder reply) {
        const auto arguments = stringMap(call.arguments);
        if (call.method == native_storage::kSetValue) {
            const auto key = entry(arguments, "key");
            const auto value = entry(arguments, "value");
            // A write that did not reach the disk is not reported as stored.
            if (!key || !value || !store.write(*key, *value)) {
                reply.success(false);
                return;
            }
            // The answer depends on the write alone. Stored text that turns out not to be valid
            // JSON still answers true and merely skips the menu.
            reply.success(true);
            if (*key == u"user_data") reactToUser(*value, menu, scheduler);
            if (*key == u"available_languages") reactToLanguages(*value, menu, scheduler);
        } else if (call.method == native_storage::kReadValue) {
            const auto key = entry(arguments, "key");
            const auto stored = key ? store.read(*key) : std::nullopt;
            // A missing key argument and a key with nothing stored give the same empty value.
            reply.success(stored ? EncodableValue(*stored) : EncodableValue());
        } else if (call.method == native_storage::kClearValue) {
            const auto key = entry(arguments, "key");
            // Without a key the store is not touched and the answer is false.
            reply.success(key && store.remove(*key));
        } else if (call.method == native_storage::kClearAll) {
            reply.success(store.clearAll());
        } else {
            reply.notImplemented();
        }
    });
}

NativeStorageChannel::~NativeStorageChannel() { _channel->removeMethodCallHandler(); }

UpdateStatusChannel::UpdateStatusChannel(engine::BinaryMessenger& messenger, MenuModel& menu,
                                         engine::Scheduler& scheduler)
    : _channel(std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(update_status::kChannel))) {
    _channel->setMethodCallHandler(
        [&scheduler, menu = QPointer<MenuModel>(&menu)](const engine::MethodCall& call, engine::MethodResponder reply) {
            const QString version = QString::fromStdString(engine::stringArg(call.arguments, "version").value_or(""));
            // Lambdas without captures convert to this plain pointer, so the posted task can copy
            // it. Null doubles as the mark of an unknown method, tested once below.
            void (*change)(MenuModel&, const QString&) = nullptr;
            if (call.method == update_status::kUpdateAvailable)
                change = [](MenuModel& m, const QString& v) { m.markUpdateAvailable(v); };
            else if (call.method == update_status::kUpdateDownloaded)
                change = [](MenuModel& m, const QString& v) { m.markUpdateDownloaded(v); };
            else if (call.method == update_status::kUpToDate)
                change = [](MenuModel& m, const QString&) { m.markUpToDate(); };
            else if (call.method == update_status::kUpdatesUnavailable)
                change = [](MenuModel& m, const QString&) { m.markUpdatesUnavailable(); };
            if (!change) {
                reply.notImplemented();
                return;
            }
            reply.success();
            // Runs after the reply, with its own copy of the version, since the call's arguments
            // may be gone by then.
            scheduler.post([menu, change, version] {
                if (menu) change(*menu, version);
            });
        });
}

UpdateStatusChannel::~UpdateStatusChannel() { _channel->removeMethodCallHandler(); }

} // namespace vesk::host
