/*
 * Checks how a user profile is read from stored JSON or from a sign-in's user object, and how it
 * is written, copied and printed. Reading stored JSON is strict: missing fields get defaults, but
 * a value of the wrong type throws ModelFormatError, apart from the creation time, which then
 * counts as absent. Reading a sign-in's user object falls back to a small profile instead of
 * failing. Copies and style updates return new values and leave the original as it was.
 */
#include "app/models/json_fields.h"
#include "app/models/user_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The text itself must be valid JSON. Otherwise the library's own parse error is thrown before the
// model sees anything.
UserModel parse(const char* text) { return UserModel::fromJson(Json::parse(text)); }

TEST(UserModelTest, DefaultsForAProfileWithOnlyAnId) {
    const UserModel user = parse(R"({"uid":"u1"})");
    EXPECT_EQ(user.uid, QStringLiteral("u1"));
    // These are optionals joined with ||, so a single one that holds a value, even an empty
    // string, fails the check.
    EXPECT_FALSE(user.name || user.email || user.picture || user.provider || user.createdAt);
    EXPECT_EQ(user.verified, false);
    EXPECT_EQ(user.preferredLanguage, QStringLiteral("auto"));
    EXPECT_EQ(user.role, QStringLiteral("user"));
    EXPECT_FALSE(user.launchAtLogin);
    EXPECT_FALSE(user.accessibilityGranted);
    EXPECT_EQ(user.lifetime, LifetimeStats{});
    EXPECT_FALSE(user.styleSettings.isEnabled);
    EXPECT_EQ(user.styleSettings.stylesByCategory, StyleMatchingSettings::defaultStyles());
    EXPECT_EQ(user.styleSettings.stylesByCategory.size(), 4u);
    EXPECT_EQ(user.hotKeySettings.dictationShortcut, QStringLiteral("ctrl_right"));
}

// X11 cannot see an fn key: every new or unset profile starts with one that can fire.
TEST(UserModelTest, ANewOrUnsetProfileGetsTheRightControlKeyAndAStoredFnStays) {
    const Json authUser = Json::parse(R"({"id":"a1","email":"a@example.com","user_metadata":{"name":"Ann"}})");
    // The rows cover the ways a profile can come about without a stored key, and two where "fn"
    // was stored under the present or the older name. The array given to fromSupabaseUser is no
    // user object at all, yet it yields a profile and does not throw.
    const struct {
        const char* what;
        UserModel profile;
        const char* key;
    } rows[] = {
        {"the empty profile", UserModel{}, "ctrl_right"},
        {"a profile without hotKeySettings", parse(R"({"uid":"u1"})"), "ctrl_right"},
        {"hotKeySettings without a key", parse(R"({"hotKeySettings":{}})"), "ctrl_right"},
        {"a social sign-in's first profile", UserModel::fromSupabaseUser(authUser, QStringLiteral("google")),
         "ctrl_right"},
        {"the fallback of an unreadable auth user", UserModel::fromSupabaseUser(Json::array()), "ctrl_right"},
        {"a stored fn", parse(R"({"hotKeySettings":{"dictationShortcut":"fn"}})"), "fn"},
        {"an older stored fn", parse(R"({"hotKeySettings":{"dictationKey":"fn"}})"), "fn"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.profile.hotKeySettings.dictationShortcut.toStdString(), row.key) << row.what;
}

TEST(UserModelTest, ReadsNestedObjectsAndTheOlderDictationKey) {
    struct Row {
        const char* json;
        const char* key;
    };
    // The key is looked up in order: dictationShortcut, then dictationKey, then the default. A
    // null counts as absent, so the third row moves on to the older key and the fifth, where the
    // whole object is null, ends at the default.
    const Row rows[] = {
        {R"({"hotKeySettings":{"dictationKey":"alt_right"}})", "alt_right"},
        {R"({"hotKeySettings":{"dictationShortcut":"ctrl_right","dictationKey":"alt_right"}})", "ctrl_right"},
        {R"({"hotKeySettings":{"dictationShortcut":null,"dictationKey":"alt_right"}})", "alt_right"},
        {R"({"hotKeySettings":{}})", "ctrl_right"},
        {R"({"hotKeySettings":null})", "ctrl_right"},
        {R"({})", "ctrl_right"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parse(row.json).hotKeySettings.dictationShortcut.toStdString(), row.key) << row.json;

    const UserModel user = parse(R"({"lifetime":{"totalWords":12},
        "styleSettings":{"isEnabled":true,"stylesByCategory":{"Email Clients":"Formal","Work Messaging":"Casual"}}})");
    // The members are total seconds, total words and saved seconds. The two that the JSON does not
    // mention stay 0.
    EXPECT_EQ(user.lifetime, (LifetimeStats{0, 12, 0}));
    EXPECT_TRUE(user.styleSettings.isEnabled);
    const StyleMap stored{{QStringLiteral("Email Clients"), QStringLiteral("Formal")},
                          {QStringLiteral("Work Messaging"), QStringLiteral("Casual")}};
    // A stored map replaces the four defaults and is not merged with them, so two entries remain.
    EXPECT_EQ(user.styleSettings.stylesByCategory, stored);
}

// Nothing is converted: 1 is no bool, "3" is no number and 1.0 is no whole count.
// 18446744073709551615 is 2^64 - 1, above the largest signed 64-bit value. One bad value, however
// deeply nested, makes the whole profile fail, so no half-read profile comes out.
TEST(UserModelTest, AValueOfTheWrongTypeFailsTheWholeCall) {
    for (const char* text : {
             R"([])",
             R"({"uid":42})",
             R"({"preferredLanguage":["en"]})",
             R"({"verified":"true"})",
             R"({"launchAtLogin":1})",
             R"({"styleSettings":[]})",
             R"({"styleSettings":{"isEnabled":"yes"}})",
             R"({"styleSettings":{"stylesByCategory":{"Email Clients":3}}})",
             R"({"hotKeySettings":"fn"})",
             R"({"hotKeySettings":{"dictationShortcut":5}})",
             R"({"lifetime":{"totalWords":1.0}})",
             R"({"lifetime":{"totalSeconds":"3"}})",
             R"({"lifetime":{"savedSeconds":18446744073709551615}})",
         }) {
        EXPECT_THROW(parse(text), ModelFormatError) << text;
    }
}

TEST(UserModelTest, CreationTimeIsParsedOrAbsent) {
    struct Row {
        const char* json;
        const char* written; // nullptr: absent
    };
    // Here a bad value does no harm: text that is no date and a number both leave the time absent.
    // A time with an offset is stored as UTC, so 12:00+02:00 is written back as 10:00Z, while one
    // without an offset stays local and gets no Z.
    const Row rows[] = {
        {R"({"createdAt":"2024-01-05T12:00:00.000+02:00"})", "2024-01-05T10:00:00.000Z"},
        {R"({"createdAt":"2024-01-05T10:00:00.250"})", "2024-01-05T10:00:00.250"},
        {R"({"createdAt":"not a date"})", nullptr},
        {R"({"createdAt":1704448800})", nullptr},
        {R"({"createdAt":null})", nullptr},
    };
    for (const Row& row : rows) {
        const Json written = parse(row.json).toJson()["createdAt"];
        if (row.written) EXPECT_EQ(written, row.written) << row.json;
        else EXPECT_TRUE(written.is_null()) << row.json;
    }
}

TEST(UserModelTest, WritesEveryKeyInOrderWithNullsAndRoundTrips) {
    const Json empty = UserModel{}.toJson();
    // Comparing the dumped text fixes the order of the keys. The style categories are not in
    // alphabetical order, so the map has to keep them in the order they were added.
    EXPECT_EQ(empty.dump(),
              R"({"uid":null,"name":null,"email":null,"picture":null,"provider":null,"verified":false,)"
              R"("preferredLanguage":"auto","role":"user","createdAt":null,)"
              R"("styleSettings":{"isEnabled":false,"stylesByCategory":{"Casual Messaging":"Default",)"
              R"("Work Messaging":"Default","Email Clients":"Default","All Other Apps":"Default"}},)"
              R"("hotKeySettings":{"dictationShortcut":"ctrl_right"},"launchAtLogin":false,)"
              R"("accessibilityGranted":false,"lifetime":{"totalSeconds":0,"totalWords":0,"savedSeconds":0}})");

    UserModel user;
    user.uid = QStringLiteral("u1");
    user.email = QStringLiteral("a@example.com");
    user.verified = true;
    user.createdAt = DateTime::utc(2024, 1, 5, 10, 0, 0, 123);
    user.lifetime = {100, 200, 50};
    // updateStyle returns a changed copy, so the result has to be assigned back to take effect.
    user.styleSettings = user.styleSettings.updateStyle(QStringLiteral("Email Clients"), QStringLiteral("Formal"));
    // The fields left unset are written as null and must come back as absent, and the time must
    // keep its 123 ms and its UTC mark.
    EXPECT_EQ(UserModel::fromJson(user.toJson()), user);
    EXPECT_EQ(user.toString().toStdString(),
              "UserModel(uid: u1, name: null, email: a@example.com, provider: null, preferredLanguage: auto, "
              "role: user, createdAt: 2024-01-05 10:00:00.123Z, lifetime: LifetimeStats(totalSeconds: 100, "
              "totalWords: 200, savedSeconds: 50))");
}

TEST(UserModelTest, CopyWithReplacesOnlyTheGivenChangeableFields) {
    UserModel user = parse(R"({"uid":"u1","name":"Ann","verified":true,"lifetime":{"totalWords":5}})");
    // Without arguments the copy equals the original in everything that the comparison covers.
    EXPECT_EQ(user.copyWith(), user);
    const UserModel renamed = user.copyWith({.name = QStringLiteral("Bea")});
    EXPECT_EQ(renamed.name, QStringLiteral("Bea"));
    EXPECT_EQ(renamed.verified, true);
    EXPECT_EQ(renamed.lifetime.totalWords, 5);
    // Two fields can change in one call. The name, which is not given, is carried over.
    const UserModel changed = user.copyWith({.preferredLanguage = QStringLiteral("de"), .launchAtLogin = true});
    EXPECT_EQ(changed.preferredLanguage, QStringLiteral("de"));
    EXPECT_TRUE(changed.launchAtLogin);
    EXPECT_EQ(changed.name, QStringLiteral("Ann"));
}

TEST(UserModelTest, StyleLookupsAndUpdatesLeaveTheOriginalAlone) {
    const auto settings = StyleMatchingSettings::fromJson(
        Json::parse(R"({"stylesByCategory":{"Casual Messaging":"Casual","Email Clients":"Formal"}})"));
    // This category is not in the stored map, and the lookup answers "Default" for it instead of
    // failing.
    EXPECT_EQ(settings.getStyleFor(QStringLiteral("Work Messaging")), QStringLiteral("Default"));
    EXPECT_EQ(settings.getStyleFor(QStringLiteral("Email Clients")), QStringLiteral("Formal"));
    const auto updated = settings.updateStyle(QStringLiteral("Work Messaging"), QStringLiteral("Excited"));
    EXPECT_EQ(updated.getStyleFor(QStringLiteral("Work Messaging")), QStringLiteral("Excited"));
    // The new category is added to the copy, which then has three entries, while the original
    // keeps its two.
    EXPECT_EQ(updated.stylesByCategory.size(), 3u);
    EXPECT_EQ(settings.stylesByCategory.size(), 2u);
    EXPECT_EQ(settings.toString().toStdString(),
              "StyleMatchingSettings(isEnabled: false, stylesByCategory: {Casual Messaging: Casual, "
              "Email Clients: Formal})");
    EXPECT_TRUE(settings.copyWith({.isEnabled = true}).isEnabled);
}

// Covers both ways to read a sign-in's user object. With usable metadata, the name, picture,
// confirmation and creation time are taken over. Without it, just the id, email and provider are
// kept.
TEST(UserModelTest, FromAuthUserTakesMetadataOrFallsBackToThreeFields) {
    const UserModel full = UserModel::fromSupabaseUser(Json::parse(R"({
        "id":"a1","email":"a@example.com","email_confirmed_at":"2024-01-05T10:00:00Z",
        "created_at":"2024-01-05T09:00:00.5+00:00",
        "user_metadata":{"full_name":"Ann Lee","avatar_url":"https://example.com/a.png"}})"),
                                                       QStringLiteral("google"));
    EXPECT_EQ(full.uid, QStringLiteral("a1"));
    EXPECT_EQ(full.name, QStringLiteral("Ann Lee"));
    EXPECT_EQ(full.picture, QStringLiteral("https://example.com/a.png"));
    EXPECT_EQ(full.provider, QStringLiteral("google"));
    // The presence of email_confirmed_at is what makes the profile verified; the object below has
    // none and is not.
    EXPECT_EQ(full.verified, true);
    ASSERT_TRUE(full.createdAt);
    // The fraction .5 is half a second and must come out as 500 ms, not 5.
    EXPECT_EQ(full.createdAt->toIso8601String().toStdString(), "2024-01-05T09:00:00.500Z");

    const UserModel named =
        UserModel::fromSupabaseUser(Json::parse(R"({"id":"a1","user_metadata":{"name":"Ann","full_name":"Ann Lee"}})"));
    // `name` wins over `full_name` when both are present.
    EXPECT_EQ(named.name, QStringLiteral("Ann"));
    EXPECT_EQ(named.verified, false);
    // No provider was passed in this call, so it becomes "email".
    EXPECT_EQ(named.provider, QStringLiteral("email"));

    // The first object has no metadata and the second has a name of the wrong type. Both end in
    // the same small profile. The second stays unverified although it has a confirmation time,
    // because the fallback does not take that over.
    for (const char* text : {R"({"id":"a1","email":"a@example.com"})",
                             R"({"id":"a1","email":"a@example.com","user_metadata":{"name":7},
                                 "email_confirmed_at":"2024-01-05T10:00:00Z"})"}) {
        const UserModel fallback = UserModel::fromSupabaseUser(Json::parse(text));
        UserModel expected;
        expected.uid = QStringLiteral("a1");
        expected.email = QStringLiteral("a@example.com");
        expected.provider = QStringLiteral("email");
        expected.verified = false;
        EXPECT_EQ(fallback, expected) << text;
    }
}

} // namespace
} // namespace vesk
