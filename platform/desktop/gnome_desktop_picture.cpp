/*
 * Finds the desktop picture and the dark preference in GSettings and turns the picture setting
 * into a list of image paths. Both current() methods look up the schema, read the dark flag, stop
 * if pictures are switched off, then resolve the stored value through framesOf(), which expands an
 * XML slideshow. One reads the schema and key named by its _source; the other is bound to GNOME's
 * keys and first checks the running desktop. A missing schema, key or file leads to an empty
 * result instead of an error.
 */
#include "platform/desktop/gnome_desktop_picture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

// GLib names a struct member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <memory>

namespace vesk::platform {

namespace {

constexpr char kBackgroundSchema[] = "org.gnome.desktop.background";
constexpr char kInterfaceSchema[] = "org.gnome.desktop.interface";

struct SchemaUnref {
    void operator()(GSettingsSchema* s) const { g_settings_schema_unref(s); }
};
struct ObjectUnref {
    void operator()(GSettings* s) const { g_object_unref(s); }
};
using Schema = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using Settings = std::unique_ptr<GSettings, ObjectUnref>;

// Creating settings for a schema that is not installed aborts the process: look it up first.
Schema lookup(const char* id) {
    // The lookup also searches parent sources (TRUE) and returns a reference that Schema releases.
    // A null result means the schema is not installed, and callers must test it before creating
    // settings.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return Schema(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

QString stringKey(GSettings* settings, GSettingsSchema* schema, const char* key) {
    // GLib treats reading a key the schema lacks as a fatal programming error, so older schemas
    // without a newer key have to be caught here.
    if (!g_settings_schema_has_key(schema, key)) return {};
    GVariant* value = g_settings_get_value(settings, key);
    QString text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        text = QString::fromUtf8(g_variant_get_string(value, nullptr));
    // The value is owned here and its string lives inside it, so the text is copied into `text`
    // before this release.
    g_variant_unref(value);
    return text;
}

bool isGnomeLike() {
    // The variable can list several names, as in "ubuntu:GNOME", and one match is enough. GNOME
    // matches as a prefix, so "GNOME-Classic" counts too; the other names must match whole.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    for (const QString& d : desktops)
        if (d.startsWith(QLatin1String("GNOME"), Qt::CaseInsensitive) || d.compare(QLatin1String("Unity"), Qt::CaseInsensitive) == 0
            || d.compare(QLatin1String("Budgie"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A local picture file, a GNOME slideshow's frames, or none.
QStringList framesOf(const QString& path) {
    if (path.isEmpty()) return {};
    if (path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)) return GnomeDesktopPicture::slideshowFrames(path);
    return {path};
}

} // namespace

bool GnomeDesktopPicture::prefersDark() {
    const Schema schema = lookup(kInterfaceSchema);
    if (!schema) return false;
    const Settings settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    return stringKey(settings.get(), schema.get(), "color-scheme") == QLatin1String("prefer-dark");
}

DesktopPicture::Picture GSettingsDesktopPicture::current() {
    Picture picture;
    const Schema schema = lookup(_source.schema);
    if (!schema) return picture;
    picture.dark = GnomeDesktopPicture::prefersDark();
    const Settings settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    // The dark flag is already set at this point, so a desktop without a picture still reports its
    // appearance, with no frames.
    if (stringKey(settings.get(), schema.get(), "picture-options") == QLatin1String("none")) return picture;
    const QString value = stringKey(settings.get(), schema.get(), _source.key);
    if (_source.keyIsUri) {
        const QUrl url(value);
        if (url.isLocalFile()) picture.frames = framesOf(url.toLocalFile());
    } else if (QFileInfo(value).isAbsolute()) {
        picture.frames = framesOf(value);
    }
    return picture;
}

DesktopPicture::Picture GnomeDesktopPicture::current() {
    Picture picture;
    if (!isGnomeLike()) return picture;
    const Schema schema = lookup(kBackgroundSchema);
    if (!schema) return picture;
    picture.dark = prefersDark();
    const Settings settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    if (stringKey(settings.get(), schema.get(), "picture-options") == QLatin1String("none")) return picture;
    QString uri;
    if (picture.dark) uri = stringKey(settings.get(), schema.get(), "picture-uri-dark");
    // The light picture serves both the light appearance and a dark one whose own key is missing
    // or empty.
    if (uri.isEmpty()) uri = stringKey(settings.get(), schema.get(), "picture-uri");
    const QUrl url(uri);
    if (!url.isLocalFile()) return picture;
    picture.frames = framesOf(url.toLocalFile());
    return picture;
}

QStringList GnomeDesktopPicture::slideshowFrames(const QString& xmlPath) {
    QFile file(xmlPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QDir folder = QFileInfo(xmlPath).absoluteDir();
    QStringList frames;
    QXmlStreamReader xml(&file);
    // A static's <file> holds a path, or <size> elements with one path per resolution (the first is taken).
    bool inStatic = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("static")) {
            inStatic = true;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("static")) {
            inStatic = false;
        } else if (inStatic && xml.isStartElement() && xml.name() == QLatin1String("file")) {
            QString path;
            while (!xml.atEnd() && !(xml.isEndElement() && xml.name() == QLatin1String("file"))) {
                xml.readNext();
                if (path.isEmpty() && xml.isCharacters()) path = xml.text().toString().trimmed();
            }
            // A relative path is resolved against the folder of the XML file, not the working
            // directory; an absolute one is kept.
            if (!path.isEmpty()) frames.append(folder.absoluteFilePath(path));
        }
    }
    // atEnd() is also true after a parse error, so the error is checked here: a malformed
    // slideshow gives no frames, not the ones read so far.
    return xml.hasError() ? QStringList() : frames;
}

} // namespace vesk::platform
