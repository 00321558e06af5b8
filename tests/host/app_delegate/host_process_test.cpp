// The host program as a whole process: start-up order, forwarding from a second start,
// files before the library is ready, and a clean quit.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kBoundMs = 30000;

class HostProcess {
public:
    explicit HostProcess(const QTemporaryDir& home, const QString& platform, const QStringList& args = {},
                         const QStringList& extraEnv = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VESK_PLATFORM", platform);
        if (platform == "headless") env.insert("QT_QPA_PLATFORM", "offscreen");
        else env.remove("QT_QPA_PLATFORM");
        env.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("HOME", home.path());
        env.insert("VESK_APP_LIBRARY", qEnvironmentVariable("VESK_TEST_APP_LIBRARY"));
        for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        QDir().mkpath(home.path() + "/runtime");
        QFile::setPermissions(home.path() + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(qEnvironmentVariable("VESK_HOST_BINARY"), args);
    }
    ~HostProcess() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(kBoundMs);
        }
    }

    // Index of the first line containing `text`, waiting for it; -1 when it never came.
    int waitForLine(const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            read();
            for (int i = 0; i < _lines.size(); ++i)
                if (_lines[i].contains(text)) return i;
            if (timer.elapsed() > kBoundMs || _process.state() == QProcess::NotRunning) return -1;
            _process.waitForReadyRead(200);
        }
    }
    int quit() {
        _process.terminate();
        if (!_process.waitForFinished(kBoundMs)) return -1;
        read();
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -2;
    }
    [[nodiscard]] QString output() {
        read();
        return _lines.join('\n');
    }

private:
    void read() {
        _pending += _process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = _pending.indexOf('\n')) >= 0) {
            _lines << QString::fromUtf8(_pending.left(nl));
            _pending.remove(0, nl + 1);
        }
    }
    QProcess _process;
    QByteArray _pending;
    QStringList _lines;
};

// A second start of the program; returns its exit code and output.
std::pair<int, QString> runSecond(const QTemporaryDir& home, const QString& platform, const QStringList& args) {
    HostProcess second(home, platform, args);
    const int ready = second.waitForLine("[AppDelegate] Handed over to the running instance");
    return {ready >= 0 ? 0 : -1, second.output()};
}

QString platformUnderTest() {
#ifdef VESK_TEST_X11
    return "x11";
#else
    return "headless";
#endif
}

class HostProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (platformUnderTest() == "x11" && qEnvironmentVariable("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display";
        // A start after the intro was done, so the library shows the main window itself.
        ASSERT_TRUE(QDir().mkpath(home.path() + "/config/VeskVoice"));
        QFile store(home.path() + "/config/VeskVoice/store.json");
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        store.write(R"({"voice_intro_done": "true"})");
    }
    QTemporaryDir home;
};

} // namespace

TEST_F(HostProcessTest, HostStartsThenTheLibraryWhichSizesCentresAndShowsTheWindow) {
    HostProcess host(home, platformUnderTest());
    const int shown = host.waitForLine("[TestLibrary] Window ready");
    ASSERT_GE(shown, 0) << host.output().toStdString();
    const int bridge = host.waitForLine("[FileTranscription] Bridge initialized");
    const int launched = host.waitForLine("[AppDelegate] Launch finished");
    const int engine = host.waitForLine("Engine: starting the UI library");
    const int library = host.waitForLine("[TestLibrary] Started");
    EXPECT_LT(bridge, launched);
    EXPECT_LT(launched, engine);
    EXPECT_LT(engine, library);
    EXPECT_LT(library, shown);
    EXPECT_TRUE(host.output().contains("shown=yes")) << host.output().toStdString();
    EXPECT_EQ(host.quit(), 0) << host.output().toStdString();
}

TEST_F(HostProcessTest, SecondStartsHandTheirLinksToTheRunningInstance) {
    HostProcess host(home, platformUnderTest());
    ASSERT_GE(host.waitForLine("[TestLibrary] Window ready"), 0) << host.output().toStdString();

    EXPECT_EQ(runSecond(home, platformUnderTest(), {"veskvoice://dashboard"}).first, 0);
    EXPECT_GE(host.waitForLine("Forwarded link from native: veskvoice://dashboard"), 0) << host.output().toStdString();

    EXPECT_EQ(runSecond(home, platformUnderTest(), {"veskvoice://change-language?code=de"}).first, 0);
    EXPECT_GE(host.waitForLine("[TestLibrary] changeLanguage: de"), 0) << host.output().toStdString();

    const auto [code, secondOutput] =
        runSecond(home, platformUnderTest(), {"veskvoice://callback?code=SIGNIN-CODE-42#state=x"});
    EXPECT_EQ(code, 0);
    EXPECT_GE(host.waitForLine("[AppDelegate] Received URL: veskvoice://callback → route: callback"), 0);
    EXPECT_GE(host.waitForLine("Forwarded link from native: veskvoice://callback"), 0);
    EXPECT_FALSE(host.output().contains("SIGNIN-CODE-42")) << "a sign-in code reached the log";
    EXPECT_FALSE(secondOutput.contains("SIGNIN-CODE-42"));

    EXPECT_EQ(runSecond(home, platformUnderTest(), {}).first, 0) << "a plain second start reopens and ends";
    EXPECT_EQ(host.quit(), 0);
}

TEST_F(HostProcessTest, FilesGivenBeforeTheLibraryIsReadyAreDispatchedInOrder) {
    HostProcess host(home, platformUnderTest(), {"first take.m4a", "/abs/second.wav"});
    const int ready = host.waitForLine("[FileTranscription] Library handler ready, 2 pending file(s)");
    ASSERT_GE(ready, 0) << host.output().toStdString();
    const int first = host.waitForLine("[TestLibrary] transcribeFile: " + QDir::currentPath() + "/first take.m4a");
    const int second = host.waitForLine("[TestLibrary] transcribeFile: /abs/second.wav");
    EXPECT_LT(ready, first);
    EXPECT_LT(first, second) << host.output().toStdString();
    EXPECT_EQ(host.quit(), 0);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
