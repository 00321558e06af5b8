/*
 * Reads an update feed into a list of items and picks the newest one above a given version.
 * `parseAppcast` walks the XML token by token and goes by depth: the root is at 1, the channel at
 * 2, an item at 3 and its fields at 4. Fields gather in a current item, which joins the result
 * when its element closes, while a failure returns an error and no items. `newestUpdate` then
 * ranks items with `compareVersions`, which works on plain strings.
 */
#include "host/updater/appcast.h"

#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace vesk::host {

namespace {

// The namespace of the appcast's own elements and attributes.
const QString kAppcastNs = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

AppcastParse failed(const QString& error) { return {{}, error}; }

// The reader's own message can quote the document (an encoding name, say): kept short and on one line.
QString readerMessage(const QString& message) {
    QString line = message.left(100);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control) c = u' ';
    // Replacing characters keeps the length, so the sizes differ only when something was cut off.
    return message.size() > line.size() ? line + QStringLiteral("…") : line;
}

// Downloads are held to https; an item's information link may also be http.
bool isWebUrl(const QUrl& url, bool httpsOnly) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("https") || (!httpsOnly && scheme == QLatin1String("http")));
}

// Strict parsing rejects malformed text instead of mending it. A refused address comes back as an
// empty string, just like a missing one.
QString webUrl(const QString& text, bool httpsOnly) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return isWebUrl(url, httpsOnly) ? url.toString(QUrl::FullyEncoded) : QString();
}

enum class Field { None, Title, Link, Version, DisplayVersion };

// Namespace and name must both fit, so a "title" from another vocabulary is passed over.
Field fieldOf(const QXmlStreamReader& xml) {
    const bool plain = xml.namespaceUri().isEmpty();
    const bool ours = xml.namespaceUri() == kAppcastNs;
    if (plain && xml.name() == u"title") return Field::Title;
    if (plain && xml.name() == u"link") return Field::Link;
    if (ours && xml.name() == u"version") return Field::Version;
    if (ours && xml.name() == u"shortVersionString") return Field::DisplayVersion;
    return Field::None;
}

void readEnclosure(const QXmlStreamAttributes& attributes, AppcastItem& item) {
    item.downloadUrl = webUrl(attributes.value(QString(), QStringLiteral("url")).toString(), true);
    bool ok = false;
    const qint64 length = attributes.value(QString(), QStringLiteral("length")).toLongLong(&ok);
    // A missing, unreadable or negative length becomes -1, while zero is kept as a real value.
    item.length = ok && length >= 0 ? length : -1;
    const auto decoded =
        QByteArray::fromBase64Encoding(attributes.value(kAppcastNs, QStringLiteral("edSignature")).toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    // An Ed25519 signature has 64 bytes; any other size, or broken Base64, leaves the field empty
    // while the item itself is kept.
    item.signature = decoded && decoded.decoded.size() == 64 ? *decoded : QByteArray();
    // Elements of the item, read before or after, take precedence over these.
    if (item.version.isEmpty())
        item.version = attributes.value(kAppcastNs, QStringLiteral("version")).trimmed().toString();
    if (item.displayVersion.isEmpty())
        item.displayVersion = attributes.value(kAppcastNs, QStringLiteral("shortVersionString")).trimmed().toString();
}

// Overwrites what is there: this is how a version element that follows the enclosure wins over the
// attribute, and of two titles the last one counts.
void assign(AppcastItem& item, Field field, const QString& text) {
    switch (field) {
    case Field::Title: item.title = text.trimmed(); break;
    case Field::Link: item.infoUrl = webUrl(text, false); break;
    case Field::Version: item.version = text.trimmed(); break;
    case Field::DisplayVersion: item.displayVersion = text.trimmed(); break;
    case Field::None: break;
    }
}

// A run of digits compares as a number, anything else as text, and a number is older than text.
int compareComponents(const QString& a, const QString& b) {
    const auto digitsOnly = [](const QString& s) {
        return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    const bool an = digitsOnly(a), bn = digitsOnly(b);
    if (an && bn) {
        const auto strip = [](const QString& s) {
            // Leading zeros go but the last digit stays, so "000" becomes "0".
            qsizetype i = 0;
            while (i + 1 < s.size() && s[i] == u'0') ++i;
            return s.mid(i);
        };
        const QString x = strip(a), y = strip(b);
        // Without leading zeros the longer number is the larger one, so no conversion can
        // overflow: "007" against "10" compares "7" with "10" and is older by length.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        return x.compare(y);
    }
    if (an != bn) return an ? -1 : 1;
    return a.compare(b);
}

} // namespace

AppcastParse parseAppcast(const QByteArray& document) {
    if (document.size() > kMaxFeedBytes) return failed(QStringLiteral("The update feed is larger than 1 MiB."));
    QXmlStreamReader xml(document);
    xml.setNamespaceProcessing(true);
    AppcastParse result;
    // Counts the open elements. It is raised first at a start tag and lowered last at an end tag,
    // so an element sees the same depth at both.
    int depth = 0;
    bool sawRoot = false;
    bool inChannel = false;
    std::optional<AppcastItem> item;
    Field field = Field::None;
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // Refusing the declaration also keeps out entities that the document would define for
            // itself.
            return failed(QStringLiteral("The update feed declares a document type, which is not accepted."));
        case QXmlStreamReader::EntityReference:
            return failed(QStringLiteral("The update feed uses an entity, which is not accepted."));
        case QXmlStreamReader::StartElement: {
            if (++depth > kMaxDepth) return failed(QStringLiteral("The update feed is nested too deeply."));
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                if (attribute.value().size() > kMaxFieldChars)
                    return failed(QStringLiteral("The update feed holds an attribute that is too long."));
            const bool plain = xml.namespaceUri().isEmpty();
            if (depth == 1) {
                if (!plain || xml.name() != u"rss")
                    return failed(QStringLiteral("The update feed is not an RSS document."));
                sawRoot = true;
            } else if (depth == 2) {
                // Set anew for each child of the root, so items below a sibling of the channel are
                // ignored.
                inChannel = plain && xml.name() == u"channel";
            } else if (depth == 3 && inChannel && plain && xml.name() == u"item") {
                // The limit counts the items kept so far; those dropped for lack of a version are
                // not in it.
                if (result.items.size() >= kMaxItems)
                    return failed(QStringLiteral("The update feed lists too many items."));
                item.emplace();
            } else if (depth == 4 && item) {
                if (plain && xml.name() == u"enclosure") readEnclosure(xml.attributes(), *item);
                // An unknown element gives `None`, and its text is then neither gathered nor
                // stored.
                field = fieldOf(xml);
                text.clear();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Text may come in several pieces, and that of nested elements is left out:
            // "<title>A<b>B</b>C</title>" gives "AC".
            if (field != Field::None && depth == 4) {
                text += xml.text();
                if (text.size() > kMaxFieldChars)
                    return failed(QStringLiteral("The update feed holds a text that is too long."));
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 4 && item) {
                assign(*item, field, text);
                field = Field::None;
            } else if (depth == 3 && item) {
                // An item without a version could not be ranked, so it is dropped here.
                if (!item->version.isEmpty()) result.items.append(std::move(*item));
                item.reset();
            }
            --depth;
            break;
        default: break;
        }
    }
    // An error also ends the loop, so it has to be told apart from a normal end; the items read
    // before it are not returned.
    if (xml.hasError())
        return failed(QStringLiteral("The update feed is not well-formed XML: %1 (line %2).")
                          .arg(readerMessage(xml.errorString()))
                          .arg(xml.lineNumber()));
    if (!sawRoot) return failed(QStringLiteral("The update feed is not an RSS document."));
    return result;
}

// Only the sign of the result has a meaning. "1.10.0-beta.2+45" splits into the core 1, 10, 0 and
// the pre-release beta, 2; the part after "+" is ignored.
int compareVersions(const QString& a, const QString& b) {
    const auto split = [](const QString& version) {
        const QString withoutBuild = version.section(u'+', 0, 0).trimmed();
        const qsizetype dash = withoutBuild.indexOf(u'-');
        const QString core = dash < 0 ? withoutBuild : withoutBuild.left(dash);
        const QString pre = dash < 0 ? QString() : withoutBuild.mid(dash + 1);
        return std::pair{core.split(u'.'), pre.isEmpty() ? QStringList() : pre.split(u'.')};
    };
    const auto [coreA, preA] = split(a);
    const auto [coreB, preB] = split(b);
    for (qsizetype i = 0; i < std::max(coreA.size(), coreB.size()); ++i) {
        // Missing parts count as zero, which makes "1.2" equal to "1.2.0".
        const QString x = i < coreA.size() ? coreA[i] : QStringLiteral("0");
        const QString y = i < coreB.size() ? coreB[i] : QStringLiteral("0");
        if (const int c = compareComponents(x, y); c != 0) return c;
    }
    // With equal cores, a release is newer than its pre-releases: "2.0" comes after "2.0-rc.1".
    if (preA.isEmpty() || preB.isEmpty()) return preA.isEmpty() == preB.isEmpty() ? 0 : (preA.isEmpty() ? 1 : -1);
    for (qsizetype i = 0; i < std::min(preA.size(), preB.size()); ++i)
        if (const int c = compareComponents(preA[i], preB[i]); c != 0) return c;
    // When the shared parts are equal, the longer list is newer: "beta" comes before "beta.1".
    return preA.size() == preB.size() ? 0 : (preA.size() < preB.size() ? -1 : 1);
}

std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items, const QString& currentVersion) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        if (compareVersions(item.version, currentVersion) <= 0) continue;
        // A strict comparison keeps the item listed first when two have equal versions. If none is
        // above the current version, the result stays empty.
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

} // namespace vesk::host
