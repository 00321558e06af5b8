/*
 * Turns launch at login on and off by writing and deleting a desktop entry in the autostart
 * folder, and reads the same entry back to report its state. Writing goes through two layers: each
 * argument is quoted, then the joined line is escaped as a string value; parsing undoes them in
 * the opposite order. The object keeps no copy of the state, so each query rereads the file and
 * sees edits made by others.
 */
#include "platform/desktop/xdg_autostart.h"

#include "private_files/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <map>
#include <utility>

namespace vesk::platform {

namespace {

constexpr QStringView kFileName = u"veskvoice.desktop";
constexpr QStringView kGroup = u"[Desktop Entry]";

bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Percent signs are doubled but do not cause quoting by themselves, so 100% becomes 100%%. An
// empty argument becomes a pair of quotes, since otherwise it would vanish between the joining
// spaces.
QString quoteArgument(const QString& argument) {
    QString text = argument;
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    const bool needsQuotes = text.isEmpty() || std::any_of(text.begin(), text.end(), isReserved);
    if (!needsQuotes) return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : std::as_const(text)) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// The escapes of string values, applied after the quoting (so a backslash is written as four).
QString escapeString(const QString& value) {
    QString out;
    for (const QChar c : value) {
        if (c == u'\\') out += QStringLiteral("\\\\");
        else if (c == u'\n') out += QStringLiteral("\\n");
        else if (c == u'\t') out += QStringLiteral("\\t");
        else if (c == u'\r') out += QStringLiteral("\\r");
        else out += c;
    }
    return out;
}

// A trailing backslash and an unknown escape are kept as written, so \q stays two characters
// instead of losing one.
QString unescapeString(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == u's') out += QLatin1Char(' ');
        else if (next == u'n') out += QLatin1Char('\n');
        else if (next == u't') out += QLatin1Char('\t');
        else if (next == u'r') out += QLatin1Char('\r');
        else if (next == u'\\') out += QLatin1Char('\\');
        else out += QString(c) + next;
    }
    return out;
}

// The keys of the main group, values unescaped; nothing when the file cannot be read.
std::optional<std::map<QString, QString>> readEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::map<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Trimming also takes off the carriage return of a file with CRLF line ends.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == kGroup;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0) continue;
        // The value is trimmed before unescaping, so a leading space written as \s survives.
        // emplace keeps the first value when a key occurs twice.
        keys.emplace(line.left(eq).trimmed(), unescapeString(line.mid(eq + 1).trimmed()));
    }
    return keys;
}

} // namespace

// For the two arguments a b and $x, quoting gives "a b" "\$x" and escaping then gives "a b"
// "\\$x".
QString desktopExecValue(const QStringList& arguments) {
    QStringList quoted;
    for (const QString& argument : arguments) quoted << quoteArgument(argument);
    return escapeString(quoted.join(QLatin1Char(' ')));
}

// Quoted and bare pieces that touch form one argument: a"b c"d gives ab cd. Outside quotes a
// backslash is an ordinary character.
std::optional<QStringList> parseDesktopExec(const QString& value) {
    const QString text = unescapeString(value);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            // Set at the opening quote, so that "" yields an empty argument rather than none.
            inArgument = true;
            // Stops on the closing quote, which the outer loop's increment then steps over; text
            // that ends first is broken quoting.
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                const QChar q = text[i];
                if (q == u'"') break;
                if (q == u'\\' && i + 1 < text.size()) {
                    const QChar next = text[i + 1];
                    if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
                        current += next;
                        ++i;
                        continue;
                    }
                }
                current += q;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument) arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments << current;
    // Done after splitting; a single percent sign, as in a field code such as %U, is left as it
    // is.
    for (QString& argument : arguments) argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

XdgAutostart::XdgAutostart(QString executable, QString configHome)
    : _executable(std::move(executable)), _configHome(std::move(configHome)) {}

QString XdgAutostart::filePath() const {
    QString home = _configHome;
    if (home.isEmpty()) home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are invalid by the base-directory rules and are ignored.
    if (home.isEmpty() || QDir::isRelativePath(home)) home = QDir::homePath() + QStringLiteral("/.config");
    return home + QStringLiteral("/autostart/") + kFileName.toString();
}

bool XdgAutostart::isEnabled() {
    const auto entry = readEntry(filePath());
    if (!entry) return false;
    const auto value = [&](const char* key) {
        const auto it = entry->find(QString::fromLatin1(key));
        return it == entry->end() ? QString() : it->second;
    };
    // A missing key reads as empty: without Hidden or the GNOME key the entry still counts as
    // enabled, without Exec it does not.
    return value("Hidden") != u"true" && value("X-GNOME-Autostart-enabled") != u"false" && !value("Exec").isEmpty();
}

std::optional<QStringList> XdgAutostart::command() const {
    const auto entry = readEntry(filePath());
    if (!entry) return std::nullopt;
    const auto it = entry->find(QStringLiteral("Exec"));
    if (it == entry->end()) return std::nullopt;
    return parseDesktopExec(it->second);
}

std::optional<LoginItemError> XdgAutostart::enable() {
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return LoginItemError{QStringLiteral("Cannot create the folder %1").arg(folder)};
    QStringList command{_executable};
    if (_executable.isEmpty()) {
        // Started through scripts/launch: login starts it the same way, with its local backend.
        const auto launcher = parseDesktopExec(qEnvironmentVariable("VESK_LAUNCHER"));
        // An unset variable parses to an empty list and broken quoting to nothing; both fall back
        // to this program's path.
        command = launcher && !launcher->isEmpty() ? *launcher : QStringList{QCoreApplication::applicationFilePath()};
    }
    // A single arg() call does not rescan the inserted command. Chaining a second one could
    // replace a %1 inside it: the argument 50%1 is written as 50%%1.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=VeskVoice\n"
                                        "Comment=Dictate into any application\n"
                                        "Exec=%1\n"
                                        "Icon=audio-input-microphone\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopExecValue(command));
    // Staged, so a crash leaves the old entry or the new one, never half of one.
    const QString failure = private_files::replaceFile(path, text.toUtf8());
    if (!failure.isEmpty()) return LoginItemError{failure};
    return std::nullopt;
}

std::optional<LoginItemError> XdgAutostart::disable() {
    QFile file(filePath());
    // An entry that is already gone counts as success, so disabling twice reports no error.
    if (!file.exists() || file.remove()) return std::nullopt;
    return LoginItemError{file.errorString()};
}

} // namespace vesk::platform
