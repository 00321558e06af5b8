// The feed parser on well-formed and hostile documents, version order, and the package check.
#include "host/updater/appcast.h"
#include "host/updater/package_signature.h"
#include "support/update_feed/update_feed_double.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesk::host;

namespace {

// Wraps raw item markup in an RSS envelope that binds the sparkle prefix; without the binding the
// prefixed names would not be well-formed XML. Nothing is escaped, so a caller can also pass
// broken markup on purpose.
QByteArray feed(const QByteArray& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>VeskVoice</title>)"
           + items + "</channel></rss>";
}

// Base64 of 64 bytes, the size of an Ed25519 signature. No key made it: parsing decodes a
// signature but does not verify it.
const QByteArray kSignature = QByteArray(64, 'S').toBase64();

} // namespace

TEST(Appcast, ReadsItemsFromElementsAndEnclosureAttributes) {
    // The first item gives its version as an element and its short version as an attribute; the
    // second has only the attribute on its enclosure. The last one's version sits in another
    // namespace, so a match on the local name alone would wrongly keep it.
    const AppcastParse parsed = parseAppcast(feed(R"(
<item><title>VeskVoice 1.2 &amp; more</title><link>https://veskvoice.test/releases/1.2</link>
  <sparkle:version>1.2.0</sparkle:version>
  <enclosure url="https://dl.veskvoice.test/VeskVoice-1.2.0.tar.gz" length="4096" type="application/gzip"
             sparkle:shortVersionString="1.2" sparkle:edSignature=")"
                                                  + kSignature + R"("/></item>
<item><title><![CDATA[Beta]]></title><link>javascript:alert(1)</link>
  <enclosure url="http://dl.veskvoice.test/plain.tar.gz" sparkle:version="1.3.0-beta.1" length="x"
             sparkle:edSignature="not base64!"/></item>
<item><title>No version: dropped</title></item>
<item><title>Not ours</title><other:version xmlns:other="urn:other">9.0</other:version></item>)"));
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    // Two of the four survive: an item without a version in the expected namespace is dropped
    // without failing the feed.
    ASSERT_EQ(parsed.items.size(), 2);
    const AppcastItem& release = parsed.items[0];
    EXPECT_EQ(release.title, QStringLiteral("VeskVoice 1.2 & more"));
    EXPECT_EQ(release.version, QStringLiteral("1.2.0"));
    EXPECT_EQ(release.displayVersion, QStringLiteral("1.2"));
    EXPECT_EQ(release.infoUrl, QStringLiteral("https://veskvoice.test/releases/1.2"));
    EXPECT_EQ(release.downloadUrl, QStringLiteral("https://dl.veskvoice.test/VeskVoice-1.2.0.tar.gz"));
    EXPECT_EQ(release.length, 4096);
    // The parser hands the signature on as raw bytes, not as the base64 text of the feed.
    EXPECT_EQ(release.signature, QByteArray(64, 'S'));

    // A bad field costs only that field. The link, URL, length and signature of this item are all
    // refused, yet its version and title stay.
    const AppcastItem& beta = parsed.items[1];
    EXPECT_EQ(beta.version, QStringLiteral("1.3.0-beta.1"));
    EXPECT_EQ(beta.title, QStringLiteral("Beta"));
    EXPECT_TRUE(beta.downloadUrl.isEmpty()) << "packages come over https only";
    EXPECT_TRUE(beta.infoUrl.isEmpty()) << "only web pages open in the browser";
    EXPECT_EQ(beta.length, -1);
    EXPECT_TRUE(beta.signature.isEmpty());
}

TEST(Appcast, RefusesHostileDocumentsWithoutExpandingAnything) {
    // Each entity is ten of the one before: a is 2 characters, b 20, and so on to f with 200,000.
    // The title's eight f would expand to 1.6 million characters from a document of a few hundred
    // bytes.
    const QByteArray laughs =
        R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">]>
<rss version="2.0"><channel><item><title>&f;&f;&f;&f;&f;&f;&f;&f;</title></item></channel></rss>)";
    // Resolving this entity would copy a local file into the title.
    const QByteArray external = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<rss version="2.0"><channel><item><title>&x;</title></item></channel></rss>)";
    QByteArray manyItems;
    // The bound is inclusive, so this makes kMaxItems + 1 items, one too many. Each has a version,
    // so none drops out of the count for lacking one.
    for (int i = 0; i <= kMaxItems; ++i) manyItems += "<item><enclosure sparkle:version=\"1\"/></item>";
    QByteArray deep = "<rss><channel><item><title>";
    // Four elements are open before the loop, so the nesting reaches kMaxDepth + 4.
    for (int i = 0; i < kMaxDepth; ++i) deep += "<x>";
    // The oversized rows are built from the parser's own limits and follow them when they change.
    // The field rows exceed theirs by one character; the feed row fills the whole bound with text
    // and goes over it by the envelope.
    const struct {
        const char* name;
        QByteArray document;
    } cases[] = {
        {"entity expansion", laughs},
        {"external entity", external},
        {"undeclared entity", feed("<item><title>&nbsp;</title></item>")},
        {"larger than the bound", feed("<item><title>" + QByteArray(kMaxFeedBytes, 'x') + "</title></item>")},
        {"a huge text", feed("<item><title>" + QByteArray(kMaxFieldChars + 1, 'x') + "</title></item>")},
        {"a huge attribute", feed("<item><enclosure url=\"" + QByteArray(kMaxFieldChars + 1, 'x') + "\"/></item>")},
        {"too many items", feed(manyItems)},
        {"too deep", deep},
        {"not RSS", "<feed><entry/></feed>"},
        {"not well-formed", feed("<item><title>open</item>")},
        {"empty", ""},
        {"a long encoding name", "<?xml version=\"1.0\" encoding=\"" + QByteArray(500, 'x') + "\"?><rss/>"},
    };
    // A refused document yields no items at all, even those read before the bad part. The
    // 500-character encoding name would break the length check if the error quoted it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AppcastParse parsed = parseAppcast(c.document);
        EXPECT_FALSE(parsed.ok());
        EXPECT_TRUE(parsed.items.isEmpty());
        EXPECT_LT(parsed.error.size(), 200) << "the error does not carry the document";
    }
}

TEST(Appcast, VersionsCompareByNumbersAndReleasesBeatTheirPreReleases) {
    // The sign is 1 when a is newer, -1 when b is, 0 when they rank equal. Missing parts count as
    // zero, so 1.2 equals 1.2.0, and build metadata is ignored. The twenty-digit number exceeds 64
    // bits, so parts cannot simply be converted to an integer.
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.10", "1.9", 1},
        {"1.2", "1.2.0", 0},
        {"0.1.0", "0.2.0", -1},
        {"1.2.0-beta.2", "1.2.0", -1},
        {"1.2.0-beta.10", "1.2.0-beta.9", 1},
        {"1.2.0-beta", "1.2.0-beta.1", -1},
        {"2.0.0+build.7", "2.0.0", 0},
        {"10", "9.9.9", 1},
        {"1.0a", "1.0", 1},
        {"007", "7", 0},
        {"99999999999999999999", "1", 1},
    };
    for (const auto& c : cases) {
        const int got = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Reduces the result to -1, 0 or 1, so compareVersions may return any magnitude.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, or the newest item would depend on the order
        // of the feed.
        const int back = compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
    // The newest version is in the middle, so taking simply the first or the last item would fail.
    QList<AppcastItem> items(3);
    items[0].version = QStringLiteral("1.1.0");
    items[1].version = QStringLiteral("1.3.0");
    items[2].version = QStringLiteral("1.2.9");
    EXPECT_EQ(newestUpdate(items, QStringLiteral("1.0.0"))->version, QStringLiteral("1.3.0"));
    // An update must be strictly newer: the installed version itself is not offered.
    EXPECT_EQ(newestUpdate(items, QStringLiteral("1.3.0")), std::nullopt);
}

TEST(PackageSignature, AcceptsOnlyTheSignedBytesUnderTheConfiguredKey) {
    const vesk::testing::TestSigningKey key, otherKey;
    const std::string package = "VeskVoice package bytes";
    const QByteArray publicKey = QByteArray::fromStdString(key.publicKey());
    // The key signs to base64, as a feed carries it, while verifyPackageFile takes the raw bytes.
    const QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(key.signBase64(package)));

    QTemporaryDir dir;
    // Writes a file into the temporary folder and returns its path. The QFile closes at the end of
    // the lambda, so the bytes are on disk before the path is used.
    const auto write = [&](const QString& name, const std::string& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return file.fileName();
    };
    EXPECT_EQ(verifyPackageFile(write("good", package), publicKey, signature), QString());
    std::string tampered = package;
    // Flips one bit: the leading V becomes W and the length stays the same.
    tampered[0] ^= 1;
    // Each row departs from the accepted call above in one input, so a refusal can be put down to
    // that input.
    const struct {
        const char* name;
        QString path;
        QByteArray key;
        QByteArray signature;
    } refused[] = {
        {"tampered bytes", write("tampered", tampered), publicKey, signature},
        {"another key", write("good2", package), QByteArray::fromStdString(otherKey.publicKey()), signature},
        {"no key", write("good3", package), QByteArray(), signature},
        {"no signature", write("good4", package), publicKey, QByteArray()},
        {"empty file", write("empty", ""), publicKey, signature},
        {"missing file", dir.filePath("missing"), publicKey, signature},
    };
    // An empty result means accepted; any text is the reason for refusal.
    for (const auto& c : refused) EXPECT_FALSE(verifyPackageFile(c.path, c.key, c.signature).isEmpty()) << c.name;
}
