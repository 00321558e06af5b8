// GNOME's desktop picture through GSettings, on schemas compiled into a folder of the test's
// own with the in-memory settings backend: the key by appearance, the options, the URI forms,
// slideshows and other desktops. Run once more with no schemas at all (VESK_TEST_SCHEMAS=none).
#include "platform/desktop/gnome_desktop_picture.h"
#include "platform/desktop/session_desktop_picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

using vesk::platform::GnomeDesktopPicture;
using Picture = vesk::platform::DesktopPicture::Picture;

namespace {

// Splits the two runs: with "none", main compiles no schemas and the fixture's tests skip;
// otherwise the test without schemas skips.
bool withoutSchemas() { return qEnvironmentVariable("VESK_TEST_SCHEMAS") == QLatin1String("none"); }

// g_settings_new aborts the process on an unknown schema and g_settings_set_string needs a key its
// schema defines, so whatever set() writes in a test has to be declared here.
constexpr char kSchemas[] = R"(<schemalist>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
    <key name="picture-uri-dark" type="s"><default>''</default></key>
    <key name="picture-options" type="s"><default>'zoom'</default></key>
  </schema>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="color-scheme" type="s"><default>'default'</default></key>
  </schema>
  <schema id="org.mate.background" path="/org/mate/desktop/background/">
    <key name="picture-filename" type="s"><default>''</default></key>
    <key name="picture-options" type="s"><default>'zoom'</default></key>
  </schema>
  <schema id="org.cinnamon.desktop.background" path="/org/cinnamon/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
    <key name="picture-options" type="s"><default>'zoom'</default></key>
  </schema>
</schemalist>
)";

// A new GSettings for each write is enough, because the objects share the process's one default
// backend, here the in-memory one. A value therefore reaches the code under test at once and stays
// until it is overwritten, also across tests.
void set(const char* schema, const char* key, const QString& value) {
    GSettings* settings = g_settings_new(schema);
    g_settings_set_string(settings, key, value.toUtf8().constData());
    g_object_unref(settings);
}

// Gives each test its own temporary folder and a GnomeDesktopPicture, while the settings and
// environment variables are shared by the whole process.
class GnomeDesktopPictureTest : public ::testing::Test {
protected:
    // Puts back what an earlier test may have left behind. picture-uri is not reset, so a test
    // that depends on it sets it itself.
    void SetUp() override {
        // The skip returns from SetUp, so the set() calls below are not reached when their schemas
        // do not exist.
        if (withoutSchemas()) GTEST_SKIP() << "no schemas in this run";
        // The variable holds a colon-separated list, so GNOME has to be recognised as one of its
        // entries.
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        set("org.gnome.desktop.background", "picture-options", "zoom");
        set("org.gnome.desktop.background", "picture-uri-dark", "");
        set("org.gnome.desktop.interface", "color-scheme", "default");
    }
    // Writes the file and returns its full path. Parent folders must already exist, and an
    // existing file is replaced, which lets a test rewrite a configuration between rows. The
    // default content is one byte, so such a picture is there on disk but cannot be decoded. The
    // QFile closes on return, before anyone reads it.
    QString file(const QString& name, const QByteArray& content = "x") {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    static QString uri(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

    QTemporaryDir folder;
    GnomeDesktopPicture desktop;
};

} // namespace

TEST_F(GnomeDesktopPictureTest, TakesTheKeyOfTheAppearanceAndOnlyLocalFiles) {
    const QString light = file("light.jpg"), dark = file("dark.jpg");
    struct Row {
        const char* what;
        QString uri, darkUri, scheme, options;
        Picture picture;
    };
    // The expected Picture is the list of frames, then whether the appearance is dark. The two are
    // independent: prefer-dark with an empty dark key falls back to the light picture but still
    // reports dark. A remote URI or a bare path gives no frame.
    const Row rows[] = {
        {"light", uri(light), uri(dark), "default", "zoom", {{light}, false}},
        {"dark", uri(light), uri(dark), "prefer-dark", "zoom", {{dark}, true}},
        {"dark without a dark picture", uri(light), "", "prefer-dark", "zoom", {{light}, true}},
        {"prefer-light", uri(light), uri(dark), "prefer-light", "zoom", {{light}, false}},
        {"no picture shown", uri(light), uri(dark), "default", "none", {{}, false}},
        {"a remote picture", "https://example.com/a.jpg", "", "default", "zoom", {{}, false}},
        {"a bare path", light, "", "default", "zoom", {{}, false}},
        {"nothing set", "", "", "default", "zoom", {{}, false}},
    };
    // Each row writes all four keys, so none inherits a value from the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        set("org.gnome.desktop.background", "picture-uri", row.uri);
        set("org.gnome.desktop.background", "picture-uri-dark", row.darkUri);
        set("org.gnome.desktop.background", "picture-options", row.options);
        set("org.gnome.desktop.interface", "color-scheme", row.scheme);
        // The same object answers for all rows, so it has to read the settings afresh on each
        // call.
        EXPECT_EQ(desktop.current(), row.picture);
    }
}

TEST_F(GnomeDesktopPictureTest, ASlideshowGivesItsStaticFramesInOrder) {
    ASSERT_TRUE(QDir(folder.path()).mkpath("shots"));
    // Relative names resolve against the folder of the XML file, absolute ones stay as they are.
    // The transition repeats two pictures and must add no frames. Of the two sizes for the night,
    // the first listed is expected. None of the named pictures exist on disk, so a frame is given
    // without checking for it.
    const QString xml = file("shots/show.xml", R"(<background>
  <starttime><year>2020</year></starttime>
  <static><duration>600.0</duration><file>morning.png</file></static>
  <transition type="overlay"><duration>5.0</duration><from>morning.png</from><to>/abs/noon.png</to></transition>
  <static><duration>600.0</duration><file>/abs/noon.png</file></static>
  <static><duration>600.0</duration><file><size width="1920" height="1080">night-1080.png</size><size width="3840" height="2160">night-2160.png</size></file></static>
</background>)");
    set("org.gnome.desktop.background", "picture-uri", uri(xml));
    EXPECT_EQ(desktop.current().frames,
              QStringList({folder.filePath("shots/morning.png"), "/abs/noon.png", folder.filePath("shots/night-1080.png")}));
    // The text breaks off inside an element after a.png has been read, and that partial name must
    // not be returned.
    EXPECT_EQ(GnomeDesktopPicture::slideshowFrames(file("broken.xml", "<background><static><file>a.png")), QStringList())
        << "a broken file names no frames";
    EXPECT_EQ(GnomeDesktopPicture::slideshowFrames(folder.filePath("absent.xml")), QStringList());
}

TEST_F(GnomeDesktopPictureTest, OtherDesktopsHaveNoneOfIt) {
    set("org.gnome.desktop.background", "picture-uri", uri(file("light.jpg")));
    // A valid picture stays in GNOME's key throughout, so the desktop's name alone decides the
    // result.
    for (const char* desktopName : {"KDE", "XFCE", ""}) {
        SCOPED_TRACE(desktopName);
        qputenv("XDG_CURRENT_DESKTOP", desktopName);
        EXPECT_EQ(desktop.current(), Picture{});
    }
}

// The other desktops, each from its own settings: MATE and Cinnamon in GSettings, KDE Plasma and
// Xfce in their configuration files under XDG_CONFIG_HOME.
TEST_F(GnomeDesktopPictureTest, EachOtherDesktopFromItsOwnSettings) {
    using vesk::platform::KdeDesktopPicture;
    using vesk::platform::SessionDesktopPicture;
    const QString picture = file("desk.jpg");
    ASSERT_TRUE(QDir(folder.path()).mkpath("config/xfce4/xfconf/xfce-perchannel-xml"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("Next/contents/images"));
    // The package's pictures all have the same content, so the largest can be told only by the
    // size in the name: 5120x2880 wins over 1920x1080 and 800x600, and screenshot.png names no
    // size.
    for (const char* size : {"1920x1080.png", "5120x2880.png", "800x600.jpg", "screenshot.png"})
        file(QStringLiteral("Next/contents/images/") + size);
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
    // Writes a Plasma setup with two screens. The group for screen 1 comes first in the file and
    // names another picture, so taking the first Image found would give /elsewhere/second.png
    // instead of the one for lastScreen=0. The colour scheme goes into a separate file,
    // kdeglobals, and decides the dark flag.
    const auto kde = [&](const QString& image, const char* scheme) {
        file("config/plasma-org.kde.plasma.desktop-appletsrc",
             QStringLiteral("[Containments][7]\nlastScreen=1\nplugin=org.kde.plasma.folder\n\n"
                            "[Containments][7][Wallpaper][org.kde.image][General]\nImage=/elsewhere/second.png\n\n"
                            "[Containments][2]\nlastScreen=0\n\n"
                            "[Containments][2][Wallpaper][org.kde.image][General]\nImage=%1\n")
                 .arg(image)
                 .toUtf8());
        file("config/kdeglobals", QStringLiteral("[General]\nColorScheme=%1\n").arg(scheme).toUtf8());
    };
    // The placeholders are filled by number and not by position: %1 is the image and %2 the style,
    // although the style stands first in the XML. The second workspace names another picture,
    // which must not be taken.
    const auto xfce = [&](const QString& image, const char* style) {
        file("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
             QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-desktop" version="1.0">
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitorVirtual-1" type="empty">
        <property name="workspace0" type="empty">
          <property name="image-style" type="int" value="%2"/>
          <property name="last-image" type="string" value="%1"/>
        </property>
        <property name="workspace1" type="empty">
          <property name="last-image" type="string" value="/elsewhere/other.png"/>
        </property>
      </property>
    </property>
  </property>
</channel>)")
                 .arg(image, style)
                 .toUtf8());
    };
    struct Row {
        const char* what;
        const char* desktop;
        // Run just before the row is read, since the KDE rows rewrite the same files and so do the
        // Xfce rows.
        std::function<void()> arrange;
        Picture picture;
    };
    // The order of the rows matters, as some build on the one before. "MATE showing none" changes
    // only the options and keeps the stored filename. The Cinnamon row with a bare path keeps
    // prefer-dark, so it expects no frames but a dark appearance. The unknown desktop expects
    // neither, although prefer-dark is still set.
    const Row rows[] = {
        {"KDE, the first screen's file URL", "KDE", [&] { kde(uri(picture), "BreezeClassic"); }, {{picture}, false}},
        {"KDE, a path, dark", "KDE", [&] { kde(picture, "BreezeDark"); }, {{picture}, true}},
        {"KDE, a wallpaper package: its largest picture", "KDE",
         [&] { kde(folder.filePath("Next") + "/", "Breeze"); }, {{folder.filePath("Next/contents/images/5120x2880.png")}, false}},
        {"KDE, a remote picture", "KDE", [&] { kde("https://example.com/a.jpg", "Breeze"); }, {{}, false}},
        {"Xfce", "XFCE", [&] { xfce(picture, "5"); }, {{picture}, false}},
        {"Xfce showing no image", "XFCE", [&] { xfce(picture, "0"); }, {{}, false}},
        {"MATE", "MATE",
         [&] {
             set("org.mate.background", "picture-filename", picture);
             set("org.mate.background", "picture-options", "zoom");
         },
         {{picture}, false}},
        {"MATE showing none", "MATE", [&] { set("org.mate.background", "picture-options", "none"); }, {{}, false}},
        {"Cinnamon, dark", "X-Cinnamon",
         [&] {
             set("org.cinnamon.desktop.background", "picture-uri", uri(picture));
             set("org.gnome.desktop.interface", "color-scheme", "prefer-dark");
         },
         {{picture}, true}},
        {"Cinnamon, a bare path is no URI", "X-Cinnamon",
         [&] { set("org.cinnamon.desktop.background", "picture-uri", picture); }, {{}, true}},
        {"an unknown desktop", "Hyprland", [] {}, {{}, false}},
    };
    // One object serves all rows, so it must look at the desktop's name on each call and not just
    // when it is made.
    SessionDesktopPicture session;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qputenv("XDG_CURRENT_DESKTOP", row.desktop);
        row.arrange();
        EXPECT_EQ(session.current(), row.picture);
    }
    // The folder goes away with the fixture, so the variable must not keep pointing into it.
    qunsetenv("XDG_CONFIG_HOME");
}

// A plain TEST, because the fixture's SetUp would skip it in this run. GLib ends the process when
// a missing schema is opened, so the code under test has to look a schema up before using it;
// merely reaching the expectations is part of the check.
TEST(GnomeDesktopPictureWithoutSchemas, GivesNoneInsteadOfAborting) {
    if (!withoutSchemas()) GTEST_SKIP() << "the schemas are there in this run";
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    GnomeDesktopPicture desktop;
    EXPECT_EQ(desktop.current(), Picture{});
    for (const char* other : {"MATE", "X-Cinnamon"}) {
        qputenv("XDG_CURRENT_DESKTOP", other);
        EXPECT_EQ(vesk::platform::SessionDesktopPicture().current(), Picture{}) << other;
    }
}

// The test has its own main because the environment has to be ready before GLib loads its schemas
// and picks a backend, which it does once per process. A failed preparation returns 2, before any
// test has run.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // Before GLib first reads its settings: only the test's schemas, kept in memory.
    QTemporaryDir schemas;
    // This folder does not exist, which keeps the system's schemas out of the search.
    qputenv("XDG_DATA_DIRS", schemas.filePath("no-system-schemas").toUtf8());
    qputenv("GSETTINGS_SCHEMA_DIR", schemas.path().toUtf8());
    qputenv("GSETTINGS_BACKEND", "memory");
    if (!withoutSchemas()) {
        // glib-compile-schemas picks up only files whose names end in .gschema.xml.
        QFile xml(schemas.filePath("org.gnome.desktop.test.gschema.xml"));
        if (!xml.open(QIODevice::WriteOnly) || xml.write(kSchemas) < 0) return 2;
        // Flushes the text to disk before another process reads it.
        xml.close();
        // Waits for the tool to finish. A tool that cannot be started gives a negative result, so
        // that also ends the run here.
        if (QProcess::execute("glib-compile-schemas", {schemas.path()}) != 0) return 2;
    }
    // Runs while schemas is still in scope, as its destructor deletes the folder that GLib reads
    // from.
    return RUN_ALL_TESTS();
}
