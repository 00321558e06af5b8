// The session in the shared store: what is restored from each stored shape, and what is written.
#include "app/auth/auth_test_harness.h"

#include "app/utils/security_utils.h"
#include "app/view_model/services/desktop_supabase_storage.h"
#include "support/log_capture.h"

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;
using namespace vesk;
using vesk::test::finish;

namespace {

// Tests reach the store in two ways: through storage, as the app does, and directly through the
// store map, to plant a state or to look at the raw values.
class SessionStorage : public vesk::test::LibraryFixture {
protected:
    DesktopSupabaseStorage storage;

    // The ordered JSON type keeps the fields in the order written here, so equal tokens give equal
    // text and tests can compare whole sessions as strings.
    static std::string session(const char* access, const char* refresh) {
        return ordered_json{
            {"access_token", access}, {"refresh_token", refresh}, {"expires_in", 3600}, {"user", {{"id", "u-1"}}}}
            .dump();
    }
    // A missing key gives "<absent>" instead of an empty text, so a failed comparison shows which
    // it was. The marker check does not stop the test: a plain value is reported and still passed
    // on to decrypt.
    std::string decrypted(const std::string& key) const {
        const auto value = stored(key);
        if (!value) return "<absent>";
        EXPECT_EQ(value->rfind(SecurityUtils::kMarker, 0), 0u) << key << " is not stored encrypted";
        return SecurityUtils::decrypt(QString::fromStdString(*value)).toStdString();
    }
    // Writes into the map itself, past the storage under test.
    void putEncrypted(const std::string& key, const std::string& value) {
        store[key] = SecurityUtils::encrypt(QString::fromStdString(value)).toStdString();
    }
};

// A session is restored only if both keys are there and the separate access token is not empty.
// The token inside the session does not replace a missing one, as the third case shows.
TEST_F(SessionStorage, RestoresOnlyAWholeSessionWithItsAccessToken) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> plain;
        bool restored;
    } cases[] = {
        {"nothing stored", {}, false},
        {"only an access token", {{"access_token", "a1"}}, false},
        {"a session without an access token", {{"supabase_session", session("a1", "r1")}}, false},
        {"an empty access token", {{"access_token", ""}, {"supabase_session", session("a1", "r1")}}, false},
        {"session and token", {{"access_token", "a1"}, {"supabase_session", session("a1", "r1")}}, true},
    };
    for (const auto& c : cases) {
        store.clear();
        for (const auto& [k, v] : c.plain) putEncrypted(k, v);
        const auto text = finish(storage.getItem("vesk-auth"));
        EXPECT_EQ(text.has_value(), c.restored) << c.name;
        // This answer depends on the access_token key alone. With only "a1" stored it is true
        // although getItem restores nothing; with an empty token it is false.
        EXPECT_EQ(finish(storage.hasAccessToken()),
                  c.plain.count("access_token") && !c.plain.at("access_token").empty())
            << c.name;
    }
}

TEST_F(SessionStorage, TakesAPlainSessionOfAnEarlierBuildAndEncryptsItAtTheNextWrite) {
    // These values carry no encryption marker, and reading must take them as they are.
    store = {
        {"access_token", "plain-a"}, {"refresh_token", "plain-r"}, {"supabase_session", session("plain-a", "plain-r")}};
    const auto text = finish(storage.accessToken());
    ASSERT_TRUE(text);
    // The separate tokens equal those in the session, so the merge changes nothing and the text
    // comes back exactly as stored.
    EXPECT_EQ(text->toStdString(), session("plain-a", "plain-r"));

    // One write fills three keys: the whole session, and each of its two tokens on its own.
    finish(storage.persistSession(QString::fromStdString(session("next-a", "next-r"))));
    EXPECT_EQ(decrypted("access_token"), "next-a");
    EXPECT_EQ(decrypted("refresh_token"), "next-r");
    EXPECT_EQ(decrypted("supabase_session"), session("next-a", "next-r"));
}

TEST_F(SessionStorage, MergesSeparatelyStoredTokensIntoTheSessionAndWritesItBack) {
    // The separate tokens differ from the session's on purpose: where they disagree, the separate
    // ones win, and the other fields, such as the user, stay.
    putEncrypted("supabase_session", session("old-a", "old-r"));
    putEncrypted("access_token", "new-a");
    putEncrypted("refresh_token", "new-r");
    const auto text = finish(storage.accessToken());
    ASSERT_TRUE(text);
    const auto merged = ordered_json::parse(text->toStdString());
    EXPECT_EQ(merged["access_token"], "new-a");
    EXPECT_EQ(merged["refresh_token"], "new-r");
    EXPECT_EQ(merged["user"]["id"], "u-1");
    // The merged text is written back by the read itself, so the stored session no longer holds
    // old-a and old-r.
    EXPECT_EQ(decrypted("supabase_session"), text->toStdString());

    // A missing refresh token leaves the session's own.
    store.erase("refresh_token");
    putEncrypted("access_token", "newer-a");
    // The refresh token is new-r and not old-r because the first read already wrote the merged
    // session back.
    const auto again = ordered_json::parse(finish(storage.accessToken())->toStdString());
    EXPECT_EQ(again["access_token"], "newer-a");
    EXPECT_EQ(again["refresh_token"], "new-r");
}

TEST_F(SessionStorage, AStoreThatRefusesOneKeyNeitherSignsOutNorHidesTheFailure) {
    putEncrypted("supabase_session", session("old-a", "r1"));
    putEncrypted("access_token", "new-a");
    // Only the write-back is refused here; both values can still be read, so the merge itself
    // succeeds.
    hostStore.refusedWrites = {"supabase_session"};
    LogCapture logs;
    const auto merged = finish(storage.accessToken());
    std::string log = logs.take();
    ASSERT_TRUE(merged) << "a failed write-back must not start the user signed out";
    EXPECT_EQ(ordered_json::parse(merged->toStdString())["access_token"], "new-a");
    EXPECT_NE(log.find("DesktopSupabaseStorage: Error reading/syncing access token: "), std::string::npos) << log;

    // One refused token key: the others are still written, and the failure is reported.
    hostStore.refusedWrites = {"access_token"};
    LogCapture logs2;
    finish(storage.persistSession(QString::fromStdString(session("next-a", "next-r"))));
    log = logs2.take();
    EXPECT_EQ(decrypted("refresh_token"), "next-r");
    EXPECT_EQ(decrypted("supabase_session"), session("next-a", "next-r"));
    EXPECT_NE(log.find("DesktopSupabaseStorage: Error persisting session: "), std::string::npos) << log;
    // Two of three writes went through, but that must not be logged as a success.
    EXPECT_EQ(log.find("Successfully persisted"), std::string::npos) << log;
}

TEST_F(SessionStorage, NeverFailsAndNeverLogsAToken) {
    // Every token and broken text below contains "secret", so one search of the log at the end
    // covers them all.
    LogCapture logs;
    putEncrypted("access_token", "secret-a");
    // Broken JSON in the store must read as no session, without an exception reaching the caller.
    putEncrypted("supabase_session", "{not json secret-b");
    EXPECT_FALSE(finish(storage.accessToken()));
    finish(storage.persistSession("secret-c is no json"));
    // From here the store itself fails, so read, write and removal each have to swallow the error
    // and log it under their own message.
    storeWorks = false;
    EXPECT_FALSE(finish(storage.accessToken()));
    finish(storage.persistSession(QString::fromStdString(session("secret-d", "secret-e"))));
    finish(storage.removePersistedSession());
    const std::string log = logs.take();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("DesktopSupabaseStorage: Error reading/syncing access token: "), std::string::npos);
    EXPECT_NE(log.find("DesktopSupabaseStorage: Error persisting session: "), std::string::npos);
    EXPECT_NE(log.find("DesktopSupabaseStorage: Error removing persisted session: "), std::string::npos);

    storeWorks = true;
    // Removal takes the three session keys and leaves other entries alone. It does not need to
    // understand the values: "z" is no session, yet it goes too.
    store = {{"access_token", "x"}, {"refresh_token", "y"}, {"supabase_session", "z"}, {"user_data", "kept"}};
    finish(storage.removePersistedSession());
    EXPECT_EQ(store, (std::map<std::string, std::string>{{"user_data", "kept"}}));
}

} // namespace
