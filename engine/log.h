#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <exception>
#include <string>

// Header only, so layers that link none of the engine (the platform's core) can declare areas too.

namespace vesk::engine {

// One plain line on standard output, flushed; the text starts with the prefix of its area.
inline void logLine(const QString& line) {
    const QByteArray text = line.toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// What an exception says, for a log line or a message that quotes it.
inline QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// One area of the log, declared once where its lines are written: each line starts with the
// area's name in the form the area has always used, so no call site spells the prefix again.
class LogArea {
public:
    enum class Form {
        Bracketed, // "[Name] text"
        Colon,     // "Name: text"
        Dotted,    // "Name.text"
        Plain,     // "text": the lines name their area themselves
    };

    constexpr LogArea(const char* name, Form form) : _name(name), _form(form) {}
    static constexpr LogArea plain() { return LogArea("", Form::Plain); }

    void operator()(const QString& text) const { logLine(prefix() + text); }
    void operator()(const std::string& text) const { (*this)(QString::fromStdString(text)); }
    void operator()(const char* text) const { (*this)(QString::fromUtf8(text)); }

    [[nodiscard]] QString prefix() const {
        const QString name = QString::fromUtf8(_name);
        switch (_form) {
        case Form::Bracketed:
            return QLatin1Char('[') + name + QStringLiteral("] ");
        case Form::Colon:
            return name + QStringLiteral(": ");
        case Form::Dotted:
            return name + QLatin1Char('.');
        case Form::Plain:
            break;
        }
        return {};
    }

private:
    const char* _name;
    Form _form;
};

} // namespace vesk::engine
