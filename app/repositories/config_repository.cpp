/*
 * Fetches two pieces of AI configuration over one shared client accessor: a single row of the
 * app_config table, and the answer of the get-ai-config function. Both paths look the client up
 * anew and stop before any request when there is no session. They part ways on failure: the table
 * read throws to its caller, while the function call turns errors into a log line and an empty
 * result. The application version travels with the function call and is used again to parse its
 * answer, where an unusable routing document gives way to the compiled defaults.
 */
#include "app/repositories/config_repository.h"

#include "app/models/ai/ai_config_bundle.h"
#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"

#include "engine/log.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea configRepositoryLog = engine::LogArea::plain();

QString readApplicationVersion() { return QCoreApplication::applicationVersion(); }

// Joins provider ids in chain order for the log, so a chain of "a" and "b" reads "a → b".
QString joinedIds(const std::vector<AiProvider>& chain) {
    QStringList ids;
    for (const auto& p : chain) ids << QString::fromStdString(p.id());
    return ids.join(QStringLiteral(" → "));
}

// A row's text column; nothing for null or a missing column, an error for another type.
std::optional<QString> textColumn(const ordered_json& row, const char* column) {
    const auto it = row.find(column);
    if (it == row.end() || it->is_null()) return std::nullopt;
    // The message names the column but not its content, since the value column can hold a key.
    if (!it->is_string()) throw std::runtime_error(std::string("app_config row with a non-text ") + column);
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// An empty reader is replaced here, so _version can be called later without a check.
ConfigRepository::ConfigRepository(ClientAccessor client, VersionReader version)
    : _client(std::move(client)), _version(version ? std::move(version) : VersionReader(&readApplicationVersion)) {}

// Whatever the reader throws becomes an empty text, so a failing reader does not stop
// fetchAiConfig, which then sends the empty version.
QString ConfigRepository::appVersion() const {
    try {
        return _version();
    } catch (...) {
        return {};
    }
}

bool ConfigRepository::hasSession() const { return _client().auth().currentSession().has_value(); }

QCoro::Task<std::map<QString, QString>> ConfigRepository::fetchApiKeys() const {
    configRepositoryLog(QStringLiteral("ConfigRepository: Fetching keys from Supabase app_config..."));
    SupabaseClient& client = _client();
    // The table holds service keys: it is asked only with a session, and only for the row it needs.
    if (!client.auth().currentSession())
        throw std::runtime_error("no session — app_config is read only while signed in");
    const QStringList wanted{QString::fromLatin1(kGroqApiKey)};
    // The same `wanted` list filters the query and seeds the result below, so the two must stay in
    // step.
    auto query =
        client.from(QStringLiteral("app_config")).select(QStringLiteral("key,value")).in(QStringLiteral("key"), wanted);
    auto running = query.execute();
    const ordered_json rows = co_await running;

    // Seeded with the wanted key and an empty text: with no rows, or a row whose value is null,
    // the caller still finds the entry.
    std::map<QString, QString> out{{wanted[0], QString()}};
    if (!rows.is_array()) throw std::runtime_error("app_config answer is not a list of rows");
    for (const auto& row : rows) {
        if (!row.is_object()) throw std::runtime_error("app_config answer holds a row that is not an object");
        const auto key = textColumn(row, "key");
        const auto value = textColumn(row, "value");
        if (!key || !value) continue;
        // Looked up with find, not operator[], so a row with another key cannot add an entry. If a
        // key came twice, the later row would win.
        if (auto it = out.find(*key); it != out.end()) it->second = *value;
    }
    co_return out;
}

QCoro::Task<std::optional<AiConfigBundle>> ConfigRepository::fetchAiConfig() const {
    // The client look-up sits inside the try as well: an accessor that throws for want of a client
    // ends in the log line and nullopt.
    try {
        SupabaseClient& client = _client();
        if (!client.auth().currentSession()) {
            configRepositoryLog(QStringLiteral("ConfigRepository: No session yet — skipping ai_config fetch."));
            co_return std::nullopt;
        }
        const QString version = appVersion();
        configRepositoryLog(QStringLiteral("ConfigRepository: Fetching ai_config (app ") + version
                            + QStringLiteral(")..."));
        // nlohmann reads the inner pair as key and value, giving the object {"app_version": "..."}
        // rather than an array.
        const ordered_json body{{"app_version", version.toStdString()}};
        auto call = client.functions().invoke(QStringLiteral("get-ai-config"), body);
        const FunctionResponse response = co_await call;
        if (response.status != 200) {
            configRepositoryLog(QStringLiteral("ConfigRepository: get-ai-config returned ")
                                + QString::number(response.status) + QStringLiteral("."));
            co_return std::nullopt;
        }
        const ordered_json answer = response.json();
        if (!answer.is_object()) co_return std::nullopt;

        // Collected before the routing document is judged, so the keys survive when that document
        // proves unusable. Entries that are not text, or are empty, are left out.
        std::map<std::string, std::string> keys;
        if (const auto it = answer.find("keys"); it != answer.end() && it->is_object()) {
            for (const auto& [name, value] : it->items()) {
                if (value.is_string() && !value.get_ref<const std::string&>().empty())
                    keys[name] = value.get<std::string>();
            }
        }

        const std::string appVersionText = version.toStdString();
        auto config = AiRoutingConfig::tryParse(answer, appVersionText);
        if (!config) {
            const auto providers = answer.find("providers");
            // The count only picks the log message: 0 when "providers" is missing, not an array or
            // empty. With three providers listed and none accepted, the second message reports 3.
            const std::size_t count = providers != answer.end() && providers->is_array() ? providers->size() : 0;
            if (count == 0) {
                configRepositoryLog(
                    QStringLiteral("ConfigRepository: ai_config document was unusable — using compiled defaults with "
                                   "the fetched keys."));
            } else {
                configRepositoryLog(
                    QStringLiteral("ConfigRepository: ai_config had ") + QString::number(count)
                    + QStringLiteral(" providers but none are usable by app ") + version
                    + QStringLiteral(" (check min_app_version) — using compiled defaults with the fetched keys."));
            }
            // Still a result, not nullopt: the caller gets the default routing together with the
            // keys just fetched.
            AiConfigBundle fallback{AiRoutingConfig::compiledDefault(), std::move(keys)};
            co_return fallback;
        }
        // Logged before the bundle is built, because the move below leaves *config unspecified.
        configRepositoryLog(QStringLiteral("ConfigRepository: ai_config v") + QString::number(config->version())
                            + QStringLiteral(" — formatting chain: ") + joinedIds(config->formattingChain()));
        AiConfigBundle bundle{std::move(*config), std::move(keys)};
        co_return bundle;
    } catch (const std::exception& e) {
        configRepositoryLog(QStringLiteral("ConfigRepository: ai_config fetch failed (") + QString::fromUtf8(e.what())
                            + QStringLiteral(")."));
    }
    co_return std::nullopt;
}

} // namespace vesk
