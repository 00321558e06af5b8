// The bridge as the host sets it up on the headless backend: the chunk methods with their
// answers, the clean-up, and the tray's open panel, its offer and the choice reaching the library.
#include "host/file_transcription/test_folders.h"
#include "host/file_transcription/crafted_files.h"

#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "host/host_application.h"
#include "host/tray/menu_bar_item.h"
#include "platform/headless/headless_platform.h"
#include "platform/single_instance.h"
#include "support/audio/audio_fixture.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenu>

#include <gtest/gtest.h>

using namespace vesk;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

namespace {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store lives in a temporary folder, so each test starts without saved values and
        // leaves none behind.
        host = std::make_unique<host::HostApplication>(platform, scheduler, QStringLiteral("/nonexistent/assets"),
                                                       store.filePath(QStringLiteral("store.json")));
        library = std::make_unique<engine::MethodChannel>(host->engine().libraryMessenger(), "file_transcription");
        // Listens before the host starts, so a call sent during the start would be recorded too.
        // Each call is answered with success and no value.
        library->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
            sent.push_back({call.method, call.arguments});
            reply.success();
        });
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
    }

    // The library's call, run until the host's answer is back (chunking runs on a worker).
    MethodResult call(const std::string& method, EncodableValue arguments = {}) {
        MethodResult result;
        bool answered = false;
        // The call goes out as encoded bytes, as from the library, so the codec is tested along
        // with the plug-in. The callback writes to locals, which is sound because this method does
        // not return before the answer has come.
        host->engine().libraryMessenger().send(
            "file_transcription", engine::StandardMethodCodec::encodeMethodCall({method, std::move(arguments)}),
            [&](const QByteArray& reply) {
                result = engine::StandardMethodCodec::decodeEnvelope(reply);
                answered = true;
            });
        scheduler.runUntilIdle();
        // The worker reports back through Qt's event loop, and the answer may then need the
        // scheduler, so the two are run in turn. Waiting for events keeps the loop from spinning;
        // without an answer it would not end.
        while (!answered) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            scheduler.runUntilIdle();
        }
        return result;
    }

    struct Sent {
        std::string method;
        EncodableValue arguments;
    };
    engine::FakeScheduler scheduler;
    QTemporaryDir store;
    platform::HeadlessPlatform platform;
    std::unique_ptr<host::HostApplication> host;
    std::unique_ptr<engine::MethodChannel> library;
    std::vector<Sent> sent;
};

} // namespace

TEST_F(BridgeTest, PrepareChunksAnswersTheChunksOrTheReason) {
    struct Row {
        EncodableValue arguments;
        const char* code;
        const char* message;
    };
    // A missing argument and one of the wrong type are refused alike as ARGS, before a file is
    // looked for. A path that leads nowhere is a failure of the preparation.
    const Row refusals[] = {
        {EncodableValue(), "ARGS", "filePath required"},
        {EncodableMap{{"filePath", 42}}, "ARGS", "filePath required"},
        {EncodableMap{{"filePath", "/nowhere/missing.wav"}}, "PREPARE_FAILED", "File not found."},
    };
    for (const Row& row : refusals) {
        SCOPED_TRACE(row.message);
        const MethodResult r = call("prepareChunks", row.arguments);
        ASSERT_TRUE(r.isError());
        EXPECT_EQ(r.errorCode, row.code);
        EXPECT_EQ(r.errorMessage, row.message);
        EXPECT_TRUE(r.errorDetails.isNull());
    }

    // Hostile files end in their reason too, at once and with nothing left behind.
    const QString fifo = test::runtimeFolder().filePath("never_ends.m4a");
    // Nobody writes to this pipe, so reading it could wait for ever; it has to be refused by its
    // kind.
    ASSERT_TRUE(test::makeFifo(fifo));
    const QString hollow = test::runtimeFolder().filePath("claims_2e62_bytes.wav");
    // The header claims 2^62 bytes of sound but none follow, so the length must come from what is
    // there, not from the claim.
    ASSERT_TRUE(test::writeCraftedWav(hollow, 1ull << 62, 16000, 0));
    const QString oneHertz = test::runtimeFolder().filePath("one_hertz.wav");
    ASSERT_TRUE(test::writeCraftedWav(oneHertz, 8192, 1, 8192));
    const std::pair<QString, const char*> hostile[] = {
        {fifo, "The selected item is not a regular file."},
        {hollow, "The selected file has zero duration."},
        {oneHertz, "Audio reader failed to start: a sample rate of 1 Hz is too low"},
    };
    for (const auto& [file, message] : hostile) {
        SCOPED_TRACE(message);
        const MethodResult r = call("prepareChunks", EncodableMap{{"filePath", EncodableValue(file)}});
        ASSERT_TRUE(r.isError());
        EXPECT_EQ(r.errorCode, "PREPARE_FAILED");
        EXPECT_EQ(r.errorMessage, message);
        // Checked after every file, so a leftover is blamed on the file that caused it.
        EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
    }

    const QString source = test::runtimeFolder().filePath("two.wav");
    // Two seconds of sound fit in one chunk, so the list has a single entry, numbered 0.
    ASSERT_TRUE(test::writeToneWav(source, 2.0, 44100, 2));
    const MethodResult r = call("prepareChunks", EncodableMap{{"filePath", EncodableValue(source)}});
    ASSERT_TRUE(r.ok()) << r.errorMessage;
    const auto* chunks = r.value.getIf<EncodableList>();
    ASSERT_TRUE(chunks && chunks->size() == 1);
    const EncodableValue& chunk = chunks->front();
    // Compares the kind of value held, not the number: seq has to travel as a 64-bit integer.
    EXPECT_EQ(engine::lookup(chunk, "seq")->index(), EncodableValue(std::int64_t(0)).index());
    EXPECT_EQ(engine::intArg(chunk, "seq"), 0);
    EXPECT_EQ(*engine::lookup(chunk, "durationSeconds"), EncodableValue(2.0));
    const QString path = QString::fromStdString(engine::stringArg(chunk, "filePath").value_or(""));
    // Chunks are written to the private folder, not beside the source.
    EXPECT_EQ(QFileInfo(path).absolutePath(), test::privateFolder());
    EXPECT_EQ(test::probeAudioFile(path).codec, "aac");

    // Clean-up takes a list of strings and nothing else, and answers null either way.
    for (const EncodableValue& arguments :
         {EncodableValue(EncodableMap{{"paths", path.toStdString()}}),
          EncodableValue(EncodableMap{{"paths", EncodableList{path.toStdString(), 42}}}), EncodableValue()}) {
        // A bare string, a list with a number in it and no arguments at all are each ignored
        // whole: the mixed list does not even delete the valid path it contains.
        const MethodResult kept = call("cleanupChunks", arguments);
        EXPECT_TRUE(kept.ok() && kept.value.isNull());
        EXPECT_TRUE(QFile::exists(path));
    }
    const MethodResult deleted = call("cleanupChunks", EncodableMap{{"paths", EncodableList{path.toStdString()}}});
    EXPECT_TRUE(deleted.ok() && deleted.value.isNull());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(call("somethingElse").isNotImplemented());
}

TEST_F(BridgeTest, TheTraysOpenPanelOffersMediaFilesAndSendsTheChoiceAtOnce) {
    // The answer has to be in place before the panel opens, as the headless chooser replies from
    // its script.
    platform.fileChooser().scriptAnswer(QStringLiteral("/audio/picked.mp3"));
    // Starts from the policy of an application without a window, so the Regular policy found at
    // the end must come from the choice.
    platform.shell().setActivationPolicy(platform::ActivationPolicy::Accessory); // the window was closed
    const int activations = platform.shell().activationCount();
    ASSERT_NE(host->menuBarItem(), nullptr);
    // The action is found by its visible text, so renaming the menu entry makes the assertion
    // below fail.
    QAction* transcribe = nullptr;
    for (QAction* action : host->menuBarItem()->menu()->actions())
        if (action->text() == QStringLiteral("Transcribe File…")) transcribe = action;
    ASSERT_NE(transcribe, nullptr);
    // Triggering only queues the panel; the request appears once the scheduler has run.
    transcribe->trigger();
    EXPECT_TRUE(platform.fileChooser().requests().empty()) << "the panel opens on the event loop";
    scheduler.runUntilIdle();

    ASSERT_EQ(platform.fileChooser().requests().size(), 1u);
    const platform::FileChooserRequest& request = platform.fileChooser().requests().front();
    EXPECT_EQ(request.title, QStringLiteral("Transcribe File"));
    EXPECT_EQ(request.prompt, QStringLiteral("Transcribe"));
    const QStringList named = {"*.mp3",  "*.m4a", "*.wav", "*.aac", "*.aiff", "*.aif",
                               "*.flac", "*.ogg", "*.oga", "*.mp4", "*.mov",  "*.m4v"};
    // The first twelve patterns are fixed in content and order. Further ones are only looked up by
    // name, so more can follow without breaking the test.
    EXPECT_EQ(request.patterns.mid(0, named.size()), named);
    for (const char* known : {"*.opus", "*.mkv", "*.webm"}) EXPECT_TRUE(request.patterns.contains(known)) << known;
    // A copy, because removeDuplicates edits the list in place; its result is the number removed,
    // so 0 means no pattern was offered twice.
    QStringList patterns = request.patterns;
    EXPECT_EQ(patterns.removeDuplicates(), 0);
    EXPECT_GT(platform.shell().activationCount(), activations);

    // Not held back: only files from the desktop wait for the library.
    EXPECT_FALSE(host->bridge().libraryReady());
    // The choice has gone out although the library has not yet reported itself ready.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "transcribeFile");
    EXPECT_EQ(sent[0].arguments, EncodableValue(EncodableMap{{"filePath", "/audio/picked.mp3"}}));
    EXPECT_EQ(platform.shell().activationPolicy(), platform::ActivationPolicy::Regular)
        << "the window comes to the front";

    // The script held one answer and the first panel used it, so this one ends without a file: a
    // second request is made, but nothing more is sent.
    transcribe->trigger(); // and cancelled
    scheduler.runUntilIdle();
    EXPECT_EQ(platform.fileChooser().requests().size(), 2u);
    EXPECT_EQ(sent.size(), 1u);
}

int main(int argc, char** argv) {
    // Comes before the application and the tests, so that whatever they put in the runtime folder
    // lands in this program's own.
    test::useOwnRuntimeFolder();
    // The tray's menu is a widget, so a QGuiApplication would not be enough here.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
