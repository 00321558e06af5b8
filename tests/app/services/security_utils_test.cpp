/*
 * Pins down the stored text format, the handling of unreadable values and the choice of key. The
 * first tests decrypt fixed vectors and round-trip fresh values under the key the environment
 * sets. Two stored forms must stay readable: a marked one that carries its own IV, and an older
 * unmarked one that relies on the configured IV. The last two tests load settings from a temporary
 * folder, so they touch neither the environment's key nor a real key file.
 */
#include "app/utils/security_utils.h"
#include "support/log_capture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>

using vesk::SecurityUtils;

namespace {

// Vectors computed apart from OpenSSL's CTR mode: AES-256 blocks of an explicit counter, with
// the key and older-form IV that this test's environment sets.
struct Vector {
    // UTF-8 text, turned into a QString with fromUtf8 before it is compared, since one entry goes
    // beyond ASCII.
    const char* plain;
    const char* stored;
};

const Vector kWritten[] = {
    {"fifteen bytes!!", "~~ABEiM0RVZneImaq7zP///+vqOwbXKOcCxaaSPx6LIUM="},
    // counter ...ccffffff carries into ...cd000000 for the pad block
    {"sixteen bytes!!!", "~~ABEiM0RVZneImaq7zP////7qJQbXKOcCxaaSPx6LIWPLb5Mhsf5myEkovpuoVsgS"},
    // an all-ones counter wraps to zero
    {"seventeen bytes!!", "~~/////////////////////1MD1iXHrs9kA3PGAwWpVSOhp0mgWrJQF8oi7yH8sS/u"},
    {"Grüße, 日本語 ✓ — voix", "~~AAECAwQFBgcICQoLDA0OD20qpL8KHpI8FfV5rfgNlGgTOa+GOYDIOauaQyD+CiM6"},
};

// These have no "~~" marker and hold ciphertext alone, so they decrypt only with the configured
// older-form IV. "older form value" is exactly 16 bytes and so takes a second block of padding.
const Vector kOlder[] = {
    {"older form value", "Xuz94yn4bb/cCknQwQk2xB3pG7YAiSsYqrtMZUXWQNc="},
    {"{\"groq\":\"k\"}", "SqL+9DSpKeqMDEvbpGFHpQ=="},
};

// The capture covers this one call, so the lines counted afterwards come from decrypt and from
// nothing the test did before.
QString decryptLogged(const QString& stored, std::string* log) {
    LogCapture logs;
    QString out = SecurityUtils::decrypt(stored);
    *log = logs.take();
    return out;
}

size_t lineCount(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

} // namespace

// Empty text is passed through in both directions. Encrypting it like other text would give an IV
// and a whole padding block instead of an empty string.
TEST(SecurityUtils, EmptyStaysEmpty) {
    EXPECT_EQ(SecurityUtils::encrypt(""), "");
    EXPECT_EQ(SecurityUtils::decrypt(""), "");
}

TEST(SecurityUtils, DecryptsKnownVectorsOfBothForms) {
    for (const auto& v : kWritten) EXPECT_EQ(SecurityUtils::decrypt(v.stored), QString::fromUtf8(v.plain)) << v.plain;
    for (const auto& v : kOlder) EXPECT_EQ(SecurityUtils::decrypt(v.stored), QString::fromUtf8(v.plain)) << v.plain;
}

TEST(SecurityUtils, EncryptsWithAFreshIvAndRoundTrips) {
    for (const auto& v : kWritten) {
        const QString plain = QString::fromUtf8(v.plain);
        const QString a = SecurityUtils::encrypt(plain);
        const QString b = SecurityUtils::encrypt(plain);
        ASSERT_TRUE(a.startsWith(SecurityUtils::kMarker));
        // Equal plaintexts must give different stored texts. In CTR mode, reusing an IV under one
        // key repeats the keystream.
        EXPECT_NE(a, b);
        EXPECT_EQ(SecurityUtils::decrypt(a), plain);
        EXPECT_EQ(SecurityUtils::decrypt(b), plain);
        const int bytes = int(plain.toUtf8().size());
        const auto raw = QByteArray::fromBase64(a.mid(2).toLatin1());
        // The first 16 bytes are the IV, and padding adds 1 to 16 bytes, so a full last block
        // gains another. 15 bytes of text give 16 + 16 = 32, while 16 bytes give 16 + 32 = 48. The
        // size counts UTF-8 bytes, not QString characters.
        EXPECT_EQ(raw.size(), 16 + (bytes / 16 + 1) * 16) << v.plain;
    }
}

// The cases cover bad Base64, wrong lengths and bad padding. The last one is a valid older value
// with "é" appended: a decoder that skipped foreign characters would still return its text, so it
// must be refused as a whole.
TEST(SecurityUtils, BadInputGivesEmptyAndOneLogLine) {
    const char* bad[] = {
        "not base64 at all!",
        "AAECAwQFBgcICQoLDA0ODxAREhM=",   // 20 bytes, older form
        "~~AAECAwQFBgcICQoLDA0ODxAREhM=", // IV and 4 bytes
        "~~AAAAAAAAAAAAAAAAAAAAAA==",     // IV without data
        "~~",
        "~~AAAAAAAAAAAAAAAAAAAAAMHpB+4U/B5ZhGyhb7L/YeE=", // pad byte 0
        "~~AAAAAAAAAAAAAAAAAAAAAMHpB+4U/B5ZhGyhb7L/YfA=", // pad byte 17
        "~~AAAAAAAAAAAAAAAAAAAAAMHpB+4U/B5ZhGyhb7K/I+I=", // pad bytes disagree
        "Xuz94yn4bb/cCknQwQk2xB3pG7YAiSsYqrtMZUXWQNc=\xc3\xa9",
    };
    for (const char* s : bad) {
        std::string log;
        EXPECT_EQ(decryptLogged(QString::fromUtf8(s), &log), "") << s;
        EXPECT_EQ(lineCount(log), 1u) << s;
        // Searching backwards from position 0 can only match at the start, so this checks the
        // prefix.
        EXPECT_EQ(log.rfind("SecurityUtils.decrypt error: ", 0), 0u) << log;
    }
}

TEST(SecurityUtils, MalformedUtf8BecomesReplacementCharacters) {
    // The bytes "ab" 0xff "c" under a zero IV.
    EXPECT_EQ(SecurityUtils::decrypt("~~AAAAAAAAAAAAAAAAAAAAAOHKucxZsVMUySHsIv+yLO0="),
              QString::fromUtf8("ab") + QChar(0xFFFD) + "c");
}

class SecuritySettings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString keyPath() const { return dir.path() + "/VeskVoice/storage.key"; }
};

// With neither a key nor an IV given, the first load creates the key file and the second must read
// the same key back. The folder "other" stands for another installation and gets its own key. The
// mask 0777 drops the file type bits from the mode before it is compared.
TEST_F(SecuritySettings, CreatesOnePrivateRandomKeyPerInstallation) {
    const QString config = dir.path() + "/VeskVoice";
    const auto first = SecurityUtils::loadSettings(config, {}, {});
    ASSERT_EQ(first.key.size(), 32) << first.keyError.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(SecurityUtils::loadSettings(config, {}, {}).key, first.key);
    EXPECT_NE(SecurityUtils::loadSettings(dir.path() + "/other", {}, {}).key, first.key);
    EXPECT_TRUE(first.legacyIv.isEmpty());
}

TEST_F(SecuritySettings, ReadsTextOrHexSettingsAndRefusesOthers) {
    const QString config = dir.path() + "/VeskVoice";
    const auto text = SecurityUtils::loadSettings(config, "0123456789abcdefghijklmnopqrstuv", "fedcba9876543210");
    EXPECT_EQ(text.key, QByteArray("0123456789abcdefghijklmnopqrstuv"));
    EXPECT_EQ(text.legacyIv, QByteArray("fedcba9876543210"));
    EXPECT_FALSE(QFile::exists(keyPath())) << "an environment key needs no key file";

    // Length tells the two spellings apart: a key is 32 characters of text or 64 hex digits, an IV
    // 16 characters or 32 digits. Here 64 times 'a' reads as 32 pairs "aa", each the byte 0xaa.
    const auto hex = SecurityUtils::loadSettings(config, QByteArray(64, 'a'), "a0a1a2a3a4a5a6a7a8a9aaabacadfffe");
    EXPECT_EQ(hex.key, QByteArray(32, char(0xaa)));
    EXPECT_EQ(hex.legacyIv.toHex(), "a0a1a2a3a4a5a6a7a8a9aaabacadfffe");

    // The IV has the length of a hex one but 'z' is no hex digit, so it is dropped rather than cut
    // down to 16 text bytes.
    const auto bad = SecurityUtils::loadSettings(config, "too short", QByteArray(32, 'z'));
    EXPECT_TRUE(bad.key.isEmpty());
    EXPECT_FALSE(bad.keyError.isEmpty());
    EXPECT_TRUE(bad.legacyIv.isEmpty());

    // A damaged key file is reported, never silently replaced: values written with it stay.
    QDir().mkpath(config);
    QFile f(keyPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    EXPECT_TRUE(SecurityUtils::loadSettings(config, {}, {}).key.isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "garbage");
}
