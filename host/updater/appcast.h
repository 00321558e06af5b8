#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vesk::host {

// One release of an appcast feed (RSS 2.0 with enclosures).
struct AppcastItem {
    QString title;
    QString version;        // the build's version; items without one are dropped
    QString displayVersion; // the version people read; may be empty
    QString infoUrl;        // the item's <link>, http or https only
    QString downloadUrl;    // the enclosure's address, https only; empty when there is none
    qint64 length = -1;     // the enclosure's stated size in bytes, -1 when not stated
    QByteArray signature;   // the enclosure's Ed25519 signature (64 bytes), empty when missing or malformed
};

struct AppcastParse {
    QList<AppcastItem> items;
    QString error; // empty when the feed was read
    [[nodiscard]] bool ok() const { return error.isEmpty(); }
};

// The feed is outside input: no document type (so no entity of any kind), at most
// kMaxFeedBytes, kMaxItems items, kMaxDepth levels and kMaxFieldChars per text or attribute.
inline constexpr qsizetype kMaxFeedBytes = 1 << 20;
inline constexpr int kMaxItems = 500;
inline constexpr int kMaxDepth = 16;
inline constexpr qsizetype kMaxFieldChars = 4096;

[[nodiscard]] AppcastParse parseAppcast(const QByteArray& document);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`. Dotted
// numbers compare numerically ("1.10" > "1.9", "1.2" == "1.2.0"); a pre-release suffix after
// "-" is older than the release itself ("1.2.0-beta.2" < "1.2.0").
[[nodiscard]] int compareVersions(const QString& a, const QString& b);

// The newest item that is newer than `currentVersion`; the first of equals wins.
[[nodiscard]] std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items, const QString& currentVersion);

} // namespace vesk::host
