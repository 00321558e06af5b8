// The voice onboarding service against a scripted host and the real backend: the intro's
// result, the greeting audio (cache, function, fallback), applying the intro to the account
// once, the language list, and the greeting files in the private temporary folder.
#include "voice_fixture.h"

#include "app/database/app_database.h"
#include "app/repositories/auth_service.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "private_files/private_temp_dir.h"
#include "support/log_capture.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using nlohmann::ordered_json;
using vesk::test::finish;

namespace {

// Adds helpers around the greeting to the voice fixture: one puts audio into the backend's bucket,
// one reads a file back, and one asks over the channel as the host would.
class VoiceOnboardingTest : public vesk::test::VoiceFixture {
protected:
    // Plants an object in the backend's greeting bucket, as the function would have stored it.
    static void plantCached(const QString& name, const std::string& bytes) {
        // Uses the service's own path function, so the object lies where the service will look.
        // That name ends in .wav whatever the bytes are.
        const std::filesystem::path file = backend().dataDir() + "/storage/voice-greetings/"
                                           + VoiceOnboardingService::greetingCachePath(name).toStdString();
        // The cache path has a folder of its own in front (v1), which may not exist before the
        // first greeting is stored.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // Gives empty bytes when the file cannot be opened, so a missing greeting fails the comparison
    // in the test instead of stopping the helper.
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Asks for the greeting as the host's intro does, over the channel.
    engine::MethodResult askGreeting(const std::string& name) {
        engine::MethodResult result;
        bool answered = false;
        // The lambda captures nothing: its arguments are copied into the coroutine's frame and the
        // results go out through pointers. They point at locals of askGreeting(), which therefore
        // waits for the answer before it returns.
        auto ask = [](engine::MethodChannel* channel, std::string n, engine::MethodResult* out,
                      bool* done) -> QCoro::Task<void> {
            auto call = channel->invoke("greetingAudio", EncodableMap{{"name", n}});
            *out = co_await call;
            *done = true;
        };
        // The task is kept in a variable while the event loop runs, so the coroutine is still
        // owned when the answer arrives.
        auto running = ask(&introChannel, name, &result, &answered);
        EXPECT_TRUE(vesk::test::settleUntil([&] { return answered; }));
        return result;
    }
};

} // namespace

// The path is the cache key for a spoken name, so spellings that sound the same must share it, or
// the same greeting would be generated again.
TEST_F(VoiceOnboardingTest, TheCachePathIgnoresCaseAndBlanks) {
    const QString path = VoiceOnboardingService::greetingCachePath("ada lovelace");
    EXPECT_EQ(path, "v1/" + QCryptographicHash::hash("ada lovelace", QCryptographicHash::Sha256).toHex() + ".wav");
    // Differ from the first name in case, in leading, trailing and doubled blanks, and in a tab or
    // line end used as a blank. They come down to the same lower-case text with single blanks
    // before hashing.
    for (const char* name : {"  Ada   LOVELACE ", "Ada\tLovelace", "ADA LOVELACE\n"})
        EXPECT_EQ(VoiceOnboardingService::greetingCachePath(name), path) << name;
    EXPECT_NE(VoiceOnboardingService::greetingCachePath("Ada Lovelac"), path);
}

// Walks the greeting through its sources in order. The rows depend on one another: the first makes
// the function speak and store a greeting, and the second finds it under another spelling.
TEST_F(VoiceOnboardingTest, TheGreetingComesFromTheCacheElseTheFunctionElseNothing) {
    startLibrary();
    // Stored under a .wav name, yet the row expects .mp3: the extension of the local file follows
    // the bytes, and these do not begin with RIFF.
    plantCached("Tiny", "ID3");
    struct Row {
        const char* what;
        const char* name;
        const char* source; // in the log line; none for no greeting
        const char* extension;
    };
    const Row rows[] = {
        {"spoken by the function and stored", "Grace  Hopper", "generated", ".wav"},
        {"the stored one, another spelling", " grace hopper", "cache", ".wav"},
        {"three bytes that are no RIFF file", "Tiny", "cache", ".mp3"},
        {"the function refuses the name", "Bob\x01", nullptr, nullptr},
        {"an empty name", "", nullptr, nullptr},
        {"only blanks", "   ", nullptr, nullptr},
    };
    // Lives outside the loop, because the second row compares its cached audio with what the first
    // row generated.
    QByteArray generated;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture logs;
        const auto path = finish(VoiceOnboardingService::greetingAudio(QString::fromUtf8(row.name)));
        const std::string out = logs.take();
        if (!row.source) {
            EXPECT_FALSE(path);
            // Blank names are dropped before any request, so nothing is logged. The name with a
            // control character does reach the function, whose refusal is logged.
            if (QString::fromUtf8(row.name).trimmed().isEmpty()) EXPECT_EQ(out, "") << "asks nobody";
            else EXPECT_NE(out.find("[VoiceOnboarding] greeting unavailable: "), std::string::npos) << out;
            continue;
        }
        ASSERT_TRUE(path) << out;
        EXPECT_NE(out.find(std::string("from ") + row.source), std::string::npos) << out;
        const QFileInfo file(*path);
        EXPECT_EQ(file.absolutePath(), private_files::PrivateTempDir::path());
        EXPECT_TRUE(file.fileName().startsWith("vesk_greeting_")) << file.fileName().toStdString();
        EXPECT_TRUE(file.fileName().endsWith(row.extension)) << file.fileName().toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &st), 0);
        // The mask leaves the permission bits only. 0600 means that just the owner can read or
        // write the spoken name.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const QByteArray audio = contents(*path);
        if (std::string(row.source) == "generated") generated = audio;
        if (std::string(row.name) == "Tiny") EXPECT_EQ(audio, "ID3");
        else EXPECT_EQ(audio, generated) << "the same spoken greeting";
        if (std::string(row.extension) == ".wav") EXPECT_TRUE(audio.startsWith("RIFF"));
    }

    // With the backend out of reach both steps fail, and the intro plays without a greeting.
    startLibrary("http://127.0.0.1:9");
    LogCapture logs;
    EXPECT_FALSE(finish(VoiceOnboardingService::greetingAudio("Grace Hopper")));
    EXPECT_NE(logs.take().find("[VoiceOnboarding] greeting unavailable: "), std::string::npos);
}

TEST_F(VoiceOnboardingTest, TheServiceAnswersTheIntroAndTakesOverItsResult) {
    startLibrary();
    // Set before the service is made, since the service asks the host for it on its own. The
    // blanks around name and language must be gone when they are read back.
    introResult = EncodableMap{{"done", false}, {"name", "  Ada Lovelace "}, {"language", " de "}, {"skipped", false}};
    VoiceOnboardingService service(nullptr);
    // The answer comes over the channel after construction, so the name is the sign that it has
    // arrived.
    ASSERT_TRUE(vesk::test::settleUntil([&] { return service.hasName(); }));
    EXPECT_EQ(service.name(), "Ada Lovelace");
    EXPECT_EQ(service.firstName(), "Ada");
    EXPECT_EQ(service.language(), "de");
    EXPECT_FALSE(service.done());

    // The language list, as the host's menu and intro read it.
    ASSERT_TRUE(vesk::test::settleUntil([&] { return stored("available_languages").has_value(); }));
    const ordered_json languages = ordered_json::parse(*stored("available_languages"));
    ASSERT_EQ(languages.size(), 100u);
    // Compared as parsed JSON, so spacing does not matter, but ordered_json also compares the
    // order of the keys.
    EXPECT_EQ(languages.front(), ordered_json::parse(R"({"name":"English","code":"en","flag":"🇺🇸"})"));
    EXPECT_EQ(languages.back(), ordered_json::parse(R"({"name":"Cantonese","code":"yue","flag":"🇭🇰"})"));

    // The completion message replaces it.
    engine::MethodResult completed;
    bool answered = false;
    auto send = [](engine::MethodChannel* c, engine::MethodResult* out, bool* done) -> QCoro::Task<void> {
        auto call = c->invoke("introCompleted",
                              EncodableMap{{"skipped", true}, {"name", "Sam"}, {"language", ""}, {"done", true}});
        *out = co_await call;
        *done = true;
    };
    auto running = send(&introChannel, &completed, &answered);
    ASSERT_TRUE(vesk::test::settleUntil([&] { return answered; }));
    EXPECT_EQ(completed.kind, engine::MethodResult::Kind::Success);
    // The message replaces the earlier result as a whole: its empty language overwrites "de"
    // instead of leaving it in place.
    EXPECT_TRUE(service.done());
    EXPECT_EQ(service.firstName(), "Sam");
    EXPECT_EQ(service.language(), "");

    const engine::MethodResult greeting = askGreeting("Grace");
    ASSERT_EQ(greeting.kind, engine::MethodResult::Kind::Success);
    const std::string* path = greeting.value.getIf<std::string>();
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(contents(QString::fromStdString(*path)).startsWith("RIFF"));
    // No greeting is a successful answer holding null, not an error, so the intro can go on
    // without one.
    EXPECT_TRUE(askGreeting("").value.isNull());

    EXPECT_FALSE(finish(VoiceOnboardingService::isIntroActive()));
    // The same static call now gives the other answer, so it asks the host each time and keeps no
    // earlier reply.
    introActive = true;
    EXPECT_TRUE(finish(VoiceOnboardingService::isIntroActive()));
}

// Constructing the service clears the greetings left in the private folder. The files are checked
// right after the constructor, with no wait, so the removal has to happen inside it.
TEST_F(VoiceOnboardingTest, GreetingFilesOfAnEarlierRunGoAtStart) {
    const QString folder = private_files::PrivateTempDir::path();
    ASSERT_FALSE(folder.isEmpty());
    // Only the prefix, digits and then exactly .wav or .mp3 mark a greeting. The names kept each
    // break one part of that: a letter for the number, a further suffix, or another prefix.
    const QStringList old = {"vesk_greeting_1700000000000.wav", "vesk_greeting_1700000000001.mp3"};
    const QStringList kept = {"vesk_greeting_x.wav", "vesk_greeting_1.wav.part", "veskvoice_recording.m4a",
                              "notes.wav"};
    for (const QString& name : old + kept) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    VoiceOnboardingService service(nullptr);
    for (const QString& name : old) EXPECT_FALSE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
    for (const QString& name : kept) EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
    // The folder is shared with the other tests of this program, so what the service rightly left
    // has to be removed here.
    for (const QString& name : kept) QFile::remove(folder + "/" + name);
}

TEST_F(VoiceOnboardingTest, TheIntroIsAppliedToTheAccountOncePerInstallation) {
    // One account and one intro result. The first fields are the input; language and name are what
    // the profile must hold after applyToAccount().
    struct Row {
        const char* what;
        bool done;
        const char* introName;
        const char* introLanguage;
        const char* profileName;
        bool appliedBefore;
        const char* language; // the profile's afterwards
        const char* name;
    };
    const Row rows[] = {
        {"a profile with a name takes only the language", true, "Sam", "de", "Samantha", false, "de", "Samantha"},
        {"an empty profile name is filled", true, "Sam Stone", "fr", "  ", false, "fr", "Sam Stone"},
        {"no language given keeps the profile's", true, "Sam", "", "", false, "auto", "Sam"},
        {"an unfinished intro changes nothing", false, "Sam", "de", "", false, "auto", ""},
        {"already applied on this installation", true, "Sam", "de", "", true, "auto", ""},
    };
    // Declared before the database whose file lies in it, so the folder is removed only after the
    // database is closed.
    QTemporaryDir folder;
    AppDatabase::Options options;
    options.databasePath = [&folder] { return folder.filePath("db.sqlite"); };
    options.temporaryFolder = [&folder] { return std::optional<QString>(folder.path()); };
    AppDatabase database(options);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Also removes the intro_applied mark the row before has left, which would make this row
        // look already applied.
        store.clear();
        startLibrary();
        const AuthResponse account = finish(SupabaseService::instance().authService().createAccountWithEmail(
            row.profileName, vesk::test::uniqueEmail("intro"), "correct horse 1"));
        ASSERT_TRUE(account.session);
        if (row.appliedBefore) store["intro_applied"] = "true";
        introResult = EncodableMap{
            {"done", row.done}, {"name", row.introName}, {"language", row.introLanguage}, {"skipped", false}};

        SessionController session(&database);
        // session.loaded() is awaited first, because the intro can only be applied to a session
        // that is there. The lambda captures nothing, so the coroutine does not depend on the
        // temporary lambda.
        finish([](engine::Future<bool> loaded) -> QCoro::Task<void> { co_await loaded; }(session.loaded()));
        ASSERT_TRUE(session.hasSession());
        VoiceOnboardingService service(&session);
        // Waits for the name as well as for done: in the unfinished row, done may be false before
        // the host has answered, and only the name shows that the result is in.
        ASSERT_TRUE(
            vesk::test::settleUntil([&] { return service.done() == row.done && service.name() == row.introName; }));

        finish(service.applyToAccount());
        EXPECT_EQ(session.user().preferredLanguage, row.language);
        // A missing name and one of blanks both count as empty here.
        EXPECT_EQ(session.user().name.value_or("").trimmed(), row.name);
        // An unfinished intro must leave no mark, so that it can still be applied once it is done.
        EXPECT_EQ(stored("intro_applied"), row.done ? std::optional<std::string>("true") : std::nullopt);

        // Once: a later change of the language stays.
        if (!row.done) continue;
        // Moves the language away from the intro's. In the first row the profile went from auto to
        // de and is now it; applying again must not bring de back.
        finish(session.updateLanguage("it"));
        finish(service.applyToAccount());
        EXPECT_EQ(session.user().preferredLanguage, "it") << "a second apply does nothing";
    }
}
