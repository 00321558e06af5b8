/*
 * Finds the current wallpaper by reading a desktop's configuration files or asking its settings
 * class. SessionDesktopPicture picks one reader from the environment and returns its result
 * unchanged. The KDE and Xfce readers work out the dark flag first, so their early returns still
 * carry it, and give no frames when no local path comes out. They read the files afresh on each
 * call, and do not check that a plain picture path exists.
 */
#include "platform/desktop/session_desktop_picture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <QXmlStreamReader>

#include <map>
#include <optional>
#include <vector>

namespace vesk::platform {

namespace {

QString configFile(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + name;
}

// A path or a file URL to a local path; anything else to nothing.
QString localPath(const QString& value) {
    // A %20 in a file URL becomes a space in the path. A relative path is dropped, as there is no
    // folder to resolve it against.
    if (value.startsWith(QLatin1String("file:"))) {
        const QUrl url(value);
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return QFileInfo(value).isAbsolute() ? value : QString();
}

// The key=value lines of an INI file's groups, the group headers kept whole ("[a][b]").
std::vector<std::pair<QString, std::pair<QString, QString>>> iniEntries(const QString& path) {
    std::vector<std::pair<QString, std::pair<QString, QString>>> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return entries;
    QTextStream in(&file);
    QString group;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            group = line;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without '=' (-1) and with an empty key (0). The split is at the first '=',
        // so in Image=/a=b.png the index is 5 and the value is /a=b.png.
        if (eq <= 0) continue;
        entries.push_back({group, {line.left(eq).trimmed(), line.mid(eq + 1).trimmed()}});
    }
    return entries;
}

bool kdeDark() {
    // The first ColorScheme entry decides: BreezeDark is dark, BreezeLight is not.
    for (const auto& [group, entry] : iniEntries(configFile(QStringLiteral("kdeglobals"))))
        if (group == QLatin1String("[General]") && entry.first == QLatin1String("ColorScheme"))
            return entry.second.contains(QLatin1String("dark"), Qt::CaseInsensitive);
    return false;
}

} // namespace

QString KdeDesktopPicture::packageImage(const QString& folder) {
    const QDir images(QDir::cleanPath(folder + QStringLiteral("/contents/images")));
    static const QRegularExpression sized(QStringLiteral("^(\\d+)x(\\d+)\\.(png|jpe?g|webp|svg)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString best;
    qint64 bestArea = -1;
    for (const QString& name : images.entryList(QDir::Files, QDir::Name)) {
        const auto match = sized.match(name);
        if (!match.hasMatch()) continue;
        const qint64 area = match.captured(1).toLongLong() * match.captured(2).toLongLong();
        // Names come sorted and only a larger area replaces the best, so equal sizes keep the
        // first name. 1920x1080 gives 2073600 and loses to 3840x2160 with 8294400.
        if (area > bestArea) {
            bestArea = area;
            best = images.filePath(name);
        }
    }
    return best;
}

DesktopPicture::Picture KdeDesktopPicture::current() {
    Picture picture;
    picture.dark = kdeDark();
    static const QRegularExpression wallpaperGroup(
        QStringLiteral("^\\[Containments\\]\\[(\\d+)\\]\\[Wallpaper\\]\\[org\\.kde\\.image\\]\\[General\\]$"));
    static const QRegularExpression containmentGroup(QStringLiteral("^\\[Containments\\]\\[(\\d+)\\]$"));
    // Collected in full before choosing, because a containment's lastScreen may come after its
    // image in the file.
    std::vector<std::pair<QString, QString>> images; // containment, image
    std::map<QString, QString> screens;              // containment, lastScreen
    for (const auto& [group, entry] :
         iniEntries(configFile(QStringLiteral("plasma-org.kde.plasma.desktop-appletsrc")))) {
        if (const auto m = wallpaperGroup.match(group); m.hasMatch() && entry.first == QLatin1String("Image"))
            images.emplace_back(m.captured(1), entry.second);
        else if (const auto c = containmentGroup.match(group); c.hasMatch() && entry.first == QLatin1String("lastScreen"))
            screens[c.captured(1)] = entry.second;
    }
    std::optional<QString> chosen;
    // With images (1, a) and (25, b) and lastScreen 1 and 0, b is chosen. A containment without
    // lastScreen yields an empty string and does not match.
    for (const auto& [containment, image] : images)
        if (screens[containment] == QLatin1String("0")) {
            chosen = image;
            break;
        }
    if (!chosen && !images.empty()) chosen = images.front().second;
    if (!chosen) return picture;
    const QString path = localPath(*chosen);
    if (path.isEmpty()) return picture;
    // A folder is taken as a wallpaper package; one without a picture named by size gives no
    // frames.
    if (QFileInfo(path).isDir()) {
        const QString image = packageImage(path);
        if (!image.isEmpty()) picture.frames = {image};
    } else {
        picture.frames = {path};
    }
    return picture;
}

DesktopPicture::Picture XfceDesktopPicture::current() {
    Picture picture;
    picture.dark = GnomeDesktopPicture::prefersDark();
    QFile file(configFile(QStringLiteral("xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml")));
    if (!file.open(QIODevice::ReadOnly)) return picture;
    QXmlStreamReader xml(&file);
    QStringList path; // the names of the open <property> elements
    QString image;
    bool none = false;
    // Ends at the first non-empty last-image, so later monitors in the file are not read.
    while (!xml.atEnd() && image.isEmpty()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("property")) {
            const QString name = xml.attributes().value(QLatin1String("name")).toString();
            // The depth and names give the position: backdrop, screen0, monitor0, workspace0,
            // last-image makes five. The monitor at path[2] is left unchecked, so any name fits.
            path.append(name);
            // backdrop / screen0 / <monitor> / workspace0 / <key>
            const bool atWorkspace = path.size() == 5 && path[0] == QLatin1String("backdrop")
                                     && path[1] == QLatin1String("screen0") && path[3] == QLatin1String("workspace0");
            const QString value = xml.attributes().value(QLatin1String("value")).toString();
            if (atWorkspace && name == QLatin1String("image-style") && value == QLatin1String("0")) none = true;
            if (atWorkspace && name == QLatin1String("last-image")) image = value;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("property")) {
            // A self-closing property reports an end as well as a start, so the path stays in
            // step.
            if (!path.isEmpty()) path.removeLast();
        }
    }
    if (xml.hasError() && image.isEmpty()) return picture;
    const QString local = localPath(image);
    if (!none && !local.isEmpty()) picture.frames = {local};
    return picture;
}

DesktopPicture::Picture SessionDesktopPicture::current() {
    // a:GNOME splits into two names; the first matches nothing and the second selects _gnome. An
    // unset variable gives no names and so an empty picture.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& d : desktops) {
        const auto is = [&d](const char* name) { return d.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
        // Matches GNOME by prefix, so GNOME-Classic counts as well.
        if (d.startsWith(QLatin1String("GNOME"), Qt::CaseInsensitive) || is("Unity") || is("Budgie"))
            return _gnome.current();
        if (is("KDE")) return _kde.current();
        if (is("XFCE")) return _xfce.current();
        if (is("MATE")) return _mate.current();
        if (is("X-Cinnamon") || is("Cinnamon")) return _cinnamon.current();
    }
    return {};
}

} // namespace vesk::platform
