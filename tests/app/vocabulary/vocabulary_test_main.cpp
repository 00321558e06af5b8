#include "app/auth/auth_test_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

// The library's standard folders (documents, application data, runtime) point into one
// throw-away folder, set before anything reads them.
int main(int argc, char** argv) {
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString runtime = root.filePath(QStringLiteral("run"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veskvoice"));
    ::testing::InitGoogleTest(&argc, argv);
    vesk::testing::BackendOptions options;
    options.args = {"--autoconfirm", "--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl};
    (void)vesk::testing::BackendEnvironment::shared(options);
    return RUN_ALL_TESTS();
}
