/*
 * Fills a device description from QSysInfo and from short text files read one line at a time.
 * `describe` passes the configured paths or their content to the static helpers, which answer
 * "Unknown" for a missing or empty source instead of failing.
 */
#include "host/plugins/device_info_plugin.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace vesk::host {
namespace {

constexpr const char* kUnknown = "Unknown";

// A file that cannot be opened and a blank first line both give an empty string, so callers need
// only one test.
QString firstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

} // namespace

QString DeviceInfoPlugin::modelFrom(const QString& dmiDir) {
    const QString product = firstLine(dmiDir + QStringLiteral("/product_name"));
    if (product.isEmpty()) return QString::fromLatin1(kUnknown);
    const QString vendor = firstLine(dmiDir + QStringLiteral("/sys_vendor"));
    // The vendor is left out when the product already begins with it: "Acme" with "Acme Book"
    // stays "Acme Book", and "Acme" with "Book" gives the same.
    return vendor.isEmpty() || product.startsWith(vendor) ? product : vendor + QLatin1Char(' ') + product;
}

QString DeviceInfoPlugin::deviceIdFrom(const QByteArray& machineId) {
    const QByteArray id = machineId.trimmed();
    if (id.isEmpty()) return QString::fromLatin1(kUnknown);
    // As systemd's application-specific ids: stable for this application, useless to match
    // the machine elsewhere.
    const QByteArray mac = QMessageAuthenticationCode::hash("com.veskvoice.support-device-id", id,
                                                            QCryptographicHash::Sha256);
    // 32 hex digits are the first 16 of the 32 bytes of the SHA-256 code.
    return QString::fromLatin1(mac.toHex().left(32));
}

engine::DeviceDescription DeviceInfoPlugin::describe() {
    engine::DeviceDescription d;
    d.osVersion = QSysInfo::prettyProductName();
    d.model = modelFrom(_sources.dmiDir);
    QFile machineId(_sources.machineIdFile);
    d.deviceId = deviceIdFrom(machineId.open(QIODevice::ReadOnly) ? machineId.readLine(128) : QByteArray());
    return d;
}

} // namespace vesk::host
