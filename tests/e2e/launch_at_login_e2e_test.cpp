// Launch at Login as a user meets it: the local backend first started as the README says, with
// the provider's routing and keys in two variables; later the autostart entry the program writes
// run by a login session, whose bare environment names neither file. The program starts through
// scripts/launch, signs in and dictates through the provider the first start was given.
#include "e2e/desktop_fixture.h"

#include "support/audio/audio_fixture.h"
#include "support/paste_helper_client.h"

#include "platform/desktop/xdg_autostart.h"
#include "platform/x11/x11_platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"

namespace vesk::e2e {
namespace {

constexpr const char* kHeard = "the autostart entry brings my provider back";
constexpr const char* kFormatted = "The autostart entry brings my provider back.";
constexpr const char* kStt = "local_stt";
constexpr const char* kFormatterId = "local_fmt";

std::string quoted(const QString& s) { return "'" + s.toStdString() + "'"; }

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class LaunchAtLogin : public ::testing::Test {
protected:
    QTemporaryDir root;
    AiProviderDouble ai;
    std::string keyOf(const char* id) const { return std::string("kept-key-") + id + "-5150"; }
    std::map<QString, QString> isolation; // what stands in for one user's defaults (ports, state folder)
    std::string scriptEnv;
    std::unique_ptr<testing::ExitGuard> guard;

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The cluster belongs to the postgres user when the test runs as root: it must reach the folder.
        QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        isolation = {{QStringLiteral("VESK_DATA_DIR"), root.filePath(QStringLiteral("state"))},
                     {QStringLiteral("VESK_PG_PORT"), QString::number(testing::freePort())},
                     {QStringLiteral("VESK_BACKEND_LISTEN"),
                      QStringLiteral("127.0.0.1:") + QString::number(testing::freePort())},
                     {QStringLiteral("VESK_BUILD_DIR"), qEnvironmentVariable("VESK_BINARY_DIR")},
                     // Nothing leaves the machine.
                     {QStringLiteral("VESK_ANALYTICS_HOST"), QString()},
                     {QStringLiteral("VESK_UPDATE_FEED_URL"), QString()}};
        for (const auto& [name, value] : isolation) scriptEnv += name.toStdString() + "=" + quoted(value) + " ";
        guard = std::make_unique<testing::ExitGuard>(
            testing::scriptEndCommand("env " + scriptEnv + quoted(script("backend")), root.path().toStdString()));
        ai.setDefault(kStt, Endpoint::Transcriptions, Answer::transcript(kHeard));
        ai.setDefault(kFormatterId, Endpoint::ChatCompletions, Answer::completion(kFormatted));
    }
    void TearDown() override {
        const QString status = root.filePath(QStringLiteral("status.out"));
        (void)backend("status", status);
        (void)backend("stop", root.filePath(QStringLiteral("stop.out")));
        testing::removeScriptCluster(readAll(status).toStdString());
        guard->disarm();
    }

    static QString script(const char* name) {
        return qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/scripts/") + QString::fromLatin1(name);
    }
    // scripts/backend with the test's own folders and ports and `given` before them; its
    // standard output goes to `out`, its standard error next to it.
    int backend(const char* command, const QString& out, const std::string& given = {}) {
        return std::system(("env " + scriptEnv + given + quoted(script("backend")) + " " + command + " >" + quoted(out)
                            + " 2>" + quoted(out + QStringLiteral(".err")))
                               .c_str());
    }

    // The routing and keys of the provider double, as a user writes them after backend/examples/.
    std::string givenProviders() {
        const auto provider = [this](const char* id, const char* role) {
            return nlohmann::ordered_json{{"id", id},
                                          {"role", role},
                                          {"base_url", ai.baseUrl(id)},
                                          {"model", std::string(id) + "-model"},
                                          {"key_name", std::string(id) + "_api_key"}};
        };
        const nlohmann::ordered_json routing{
            {"version", 1},
            {"providers", {provider(kStt, "transcription"), provider(kFormatterId, "formatting")}},
            {"defaults",
             {{"default_transcription_provider_id", kStt}, {"default_formatting_provider_id", kFormatterId}}}};
        const QString routingFile = root.filePath(QStringLiteral("routing.json"));
        const QString keysFile = root.filePath(QStringLiteral("keys.json"));
        std::ofstream(routingFile.toStdString()) << routing.dump(2);
        std::ofstream(keysFile.toStdString()) << nlohmann::json{
            {std::string(kStt) + "_api_key", keyOf(kStt)},
            {std::string(kFormatterId) + "_api_key",
             keyOf(kFormatterId)}}.dump();
        return "VESK_AI_ROUTING=" + quoted(routingFile) + " VESK_AI_KEYS_FILE=" + quoted(keysFile) + " ";
    }
};

TEST_F(LaunchAtLogin, TheAutostartEntryRunFromALoginSessionDictatesThroughTheProviderTheFirstStartWasGiven) {
    const QString phrase = root.filePath(QStringLiteral("phrase.wav"));
    ASSERT_GT(speakInto(phrase, QString::fromLatin1(kHeard)), 1000) << "espeak-ng and sox make the phrase";

    // The first start, as ./scripts/run makes it, and an account on that service.
    const QString first = root.filePath(QStringLiteral("first.out"));
    ASSERT_EQ(backend("start", first, "VESK_AUTOCONFIRM=1 " + givenProviders()), 0)
        << readAll(first + ".err").toStdString();
    std::smatch m;
    const std::string exports = readAll(first).toStdString();
    ASSERT_TRUE(std::regex_search(exports, m, std::regex("VESK_BACKEND_URL=(\\S+) VESK_BACKEND_PUBLIC_KEY=(\\S+)")))
        << exports;
    const Account account = signUpOn("Autostart", m[1].str(), m[2].str(), false);
    ASSERT_FALSE(account.uid.empty());

    // Launch at Login on: the entry the program writes under scripts/launch, which hands it the
    // command that runs it again.
    const QString home = root.filePath(QStringLiteral("home"));
    const QString exec = root.filePath(QStringLiteral("exec.out"));
    ASSERT_EQ(std::system(("env " + scriptEnv + quoted(script("launch")) + " --print-exec >" + quoted(exec)).c_str()),
              0);
    qputenv("VESK_LAUNCHER", readAll(exec).trimmed().toUtf8());
    platform::XdgAutostart entry(QString(), home + QStringLiteral("/.config"));
    ASSERT_EQ(entry.enable(), std::nullopt);
    qunsetenv("VESK_LAUNCHER");
    const QString desktopFile = readAll(entry.filePath());
    const QString execLine = desktopFile.section(QStringLiteral("\nExec="), 1).section(QLatin1Char('\n'), 0, 0);
    const auto command = platform::parseDesktopExec(execLine);
    ASSERT_TRUE(command && !command->isEmpty()) << desktopFile.toStdString();

    // The user quits and stops the service; the next login runs the entry.
    ASSERT_EQ(backend("stop", root.filePath(QStringLiteral("stop1.out"))), 0);
    AppStart start = signedInStart(account);
    start.home = home;
    start.env = isolation;
    start.sessionCommand = *command;
    App app(start);
    Process& p = app.process();
    ASSERT_TRUE(waitForDashboard(p)) << p.output().toStdString();
    EXPECT_EQ(p.output().indexOf(QStringLiteral("unusable")), -1) << p.output().toStdString();
    EXPECT_EQ(p.output().indexOf(QStringLiteral("No key for")), -1) << p.output().toStdString();

    platform::X11Platform desktop;
    const auto target = targetInFront(desktop.workspace(), false);
    ASSERT_TRUE(target) << "the target window is shown and in front";
    test::XKeyboard keyboard;
    ASSERT_TRUE(pressDictationKey(p, keyboard)) << p.output().toStdString();
    EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
    releaseDictationKey(keyboard);
    EXPECT_TRUE(target->line(QStringLiteral("text ") + QString::fromLatin1(kFormatted)).has_value())
        << p.output().toStdString();

    const auto uploads = ai.requests(kStt, Endpoint::Transcriptions);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("authorization"), "Bearer " + keyOf(kStt)) << "the kept key";
    ASSERT_EQ(ai.requests(kFormatterId, Endpoint::ChatCompletions).size(), 1u);

    const QString log = p.output();
    EXPECT_EQ(p.quit(), 0) << log.toStdString();
    for (const char* id : {kStt, kFormatterId}) {
        for (const QString& text : {log, readAll(isolation[QStringLiteral("VESK_DATA_DIR")] + "/backend.log")})
            EXPECT_FALSE(text.contains(QString::fromStdString(keyOf(id)))) << "a key is a secret";
    }
}

} // namespace
} // namespace vesk::e2e
