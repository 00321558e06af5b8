// libFuzzer target for the update feed parser: any bytes give either items that keep every
// bound (versions present, https packages, web pages, 64-byte signatures, bounded texts) or an
// error with no items; version order stays antisymmetric, and the newest update is newer.
#include "host/updater/appcast.h"

#include <cstdlib>

using namespace vesk::host;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

int sign(int v) { return (v > 0) - (v < 0); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const AppcastParse parsed = parseAppcast(document);
    if (!parsed.ok()) {
        // The error goes into a log line and a dialog: short, one line.
        check(parsed.items.isEmpty() && parsed.error.size() < 300);
        for (const QChar c : parsed.error) check(c.category() != QChar::Other_Control);
        return 0;
    }
    check(parsed.items.size() <= kMaxItems);
    for (const AppcastItem& item : parsed.items) {
        check(!item.version.isEmpty());
        for (const QString* field :
             {&item.title, &item.version, &item.displayVersion, &item.infoUrl, &item.downloadUrl})
            check(field->size() <= 3 * kMaxFieldChars); // URLs grow when percent-encoded
        check(item.downloadUrl.isEmpty() || item.downloadUrl.startsWith(QLatin1String("https://")));
        check(item.infoUrl.isEmpty() || item.infoUrl.startsWith(QLatin1String("https://"))
              || item.infoUrl.startsWith(QLatin1String("http://")));
        check(item.signature.isEmpty() || item.signature.size() == 64);
        check(item.length >= -1);
    }
    if (parsed.items.size() >= 2) {
        const QString& a = parsed.items[0].version;
        const QString& b = parsed.items[1].version;
        check(sign(compareVersions(a, b)) == -sign(compareVersions(b, a)));
        check(compareVersions(a, a) == 0);
    }
    const QString current = parsed.items.isEmpty() ? QStringLiteral("1.0") : parsed.items.front().version;
    if (const auto newest = newestUpdate(parsed.items, current)) check(compareVersions(newest->version, current) > 0);
    return 0;
}
