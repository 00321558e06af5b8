// The plug-ins support requests use: the machine's description and the open and save panels.
#include "host/plugins/device_info_plugin.h"
#include "host/plugins/file_dialogs_plugin.h"

#include "platform/headless/headless_file_chooser.h"

#include <QFile>
#include <QSysInfo>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// The file is closed when the function returns, so the text is on disk for the plug-in to read. A
// failed ASSERT leaves only this helper, not the test that called it.
void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(DeviceInfoPlugin, DescribesTheMachineWithoutItsOwnId) {
    QTemporaryDir dir;
    const QString dmi = dir.filePath("dmi");
    QDir().mkpath(dmi);
    write(dir.filePath("machine-id"), "0f5a0c2b9d4e4b7f8a1c3e5d7f9b1a2c\n");
    struct Case {
        QByteArray vendor, product;
        QString model;
    };
    // The four rules for the model: vendor and product are joined by a space; a product that
    // already begins with the vendor is not given it twice; a product without a vendor stands
    // alone; a vendor without a product is not enough and gives "Unknown". The trailing newlines
    // are trimmed.
    for (const Case& c : {Case{"LENOVO\n", "ThinkPad X1 Carbon\n", "LENOVO ThinkPad X1 Carbon"},
                          Case{"Framework\n", "Framework Laptop 13\n", "Framework Laptop 13"},
                          Case{"", "Precision 5570\n", "Precision 5570"}, Case{"QEMU\n", "", "Unknown"}}) {
        // Both files are removed first, so an empty field in a case means a missing file and not
        // the text of the case before.
        QFile::remove(dmi + "/sys_vendor");
        QFile::remove(dmi + "/product_name");
        if (!c.vendor.isEmpty()) write(dmi + "/sys_vendor", c.vendor);
        if (!c.product.isEmpty()) write(dmi + "/product_name", c.product);
        host::DeviceInfoPlugin plugin({dmi, dir.filePath("machine-id")});
        const engine::DeviceDescription d = plugin.describe();
        EXPECT_EQ(d.model, c.model);
        EXPECT_EQ(d.osVersion, QSysInfo::prettyProductName());
        // The raw id also has 32 characters, so the length alone proves nothing; the next check
        // looks for its first eight digits.
        EXPECT_EQ(d.deviceId.size(), 32);
        EXPECT_FALSE(d.deviceId.contains("0f5a0c2b")) << "never the machine's own id";
    }
    // Stable per machine, different between machines, "Unknown" without a machine id.
    EXPECT_EQ(host::DeviceInfoPlugin::deviceIdFrom("abc\n"), host::DeviceInfoPlugin::deviceIdFrom("abc"));
    // One changed letter is enough for another id, while the trailing newline above makes no
    // difference.
    EXPECT_NE(host::DeviceInfoPlugin::deviceIdFrom("abc"), host::DeviceInfoPlugin::deviceIdFrom("abd"));
    EXPECT_EQ(host::DeviceInfoPlugin::deviceIdFrom(""), "Unknown");
    // Missing files count like empty ones: both fields fall back to "Unknown".
    host::DeviceInfoPlugin nowhere({dir.filePath("none"), dir.filePath("none")});
    EXPECT_EQ(nowhere.describe().deviceId, "Unknown");
    EXPECT_EQ(nowhere.describe().model, "Unknown");
}

TEST(FileDialogsPlugin, OpensSeveralImagesAndSavesUnderASuggestedName) {
    platform::HeadlessFileChooser chooser;
    host::FileDialogsPlugin plugin(chooser);
    // A scripted answer serves one panel. The second openFiles() finds none left and gets an empty
    // list, as after a cancel.
    chooser.scriptFiles({"/shots/a.png", "/shots/B.JPG"});
    EXPECT_EQ(plugin.openFiles("Attach screenshots", {"png", "jpg"}), (QStringList{"/shots/a.png", "/shots/B.JPG"}));
    EXPECT_TRUE(plugin.openFiles("Attach screenshots", {"png"}).isEmpty()) << "cancelled";
    chooser.scriptAnswer(QStringLiteral("/home/ada/notes.txt"));
    EXPECT_EQ(plugin.saveFile("Export", "transcript.txt", {"txt"}), QStringLiteral("/home/ada/notes.txt"));
    // A cancelled save is std::nullopt, where a cancelled open is an empty list.
    EXPECT_EQ(plugin.saveFile("Export", "transcript.txt", {}), std::nullopt);

    using Panel = platform::HeadlessFileChooser::Panel;
    // Cancelled panels are recorded too, so requests 0 and 1 are the opens, and 2 and 3 the saves.
    ASSERT_EQ(chooser.panels(), (std::vector<Panel>{Panel::openSeveral, Panel::openSeveral, Panel::save, Panel::save}));
    EXPECT_EQ(chooser.requests()[0].title, "Attach screenshots");
    // File names are case-sensitive here: both spellings are offered.
    EXPECT_EQ(chooser.requests()[0].patterns, (QStringList{"*.png", "*.PNG", "*.jpg", "*.JPG"}));
    EXPECT_EQ(chooser.requests()[2].suggestedName, "transcript.txt");
    EXPECT_EQ(chooser.requests()[2].patterns, (QStringList{"*.txt", "*.TXT"}));
    EXPECT_TRUE(chooser.requests()[3].patterns.isEmpty()) << "no extension given: any file";
}

} // namespace
