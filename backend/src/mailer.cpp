#include "mailer.h"

#include "clock.h"
#include "config.h"
#include "crypto.h"
#include "log.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace vesk::backend {
namespace {

std::string addressOnly(const std::string& from) {
    const auto lt = from.find('<');
    const auto gt = from.find('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) return from.substr(lt + 1, gt - lt - 1);
    return from;
}

bool headerSafe(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// Control characters (line breaks above all) would end the header and start another.
std::string headerValue(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
    }
    return out;
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
                           | static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16)
                           | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// RFC 2047 for text that is not ASCII; plain otherwise.
std::string encodedWord(const std::string& text) {
    return isAscii(text) ? text : "=?UTF-8?B?" + base64(text) + "?=";
}

std::string mailbox(const std::string& name, const std::string& address) {
    if (name.empty()) return address;
    if (!isAscii(name)) return encodedWord(name) + " <" + address + ">";
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + address + ">";
}

class SmtpSession {
public:
    explicit SmtpSession(int fd) : _fd(fd) {}
    ~SmtpSession() {
        if (_fd >= 0) ::close(_fd);
    }
    bool sendLine(const std::string& line) {
        const std::string data = line + "\r\n";
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The final reply code of a possibly multi-line answer.
    int reply() {
        while (true) {
            std::string line;
            while (true) {
                const auto nl = _buffer.find("\r\n");
                if (nl != std::string::npos) {
                    line = _buffer.substr(0, nl);
                    _buffer.erase(0, nl + 2);
                    break;
                }
                char chunk[512];
                const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
                if (n <= 0) return -1;
                _buffer.append(chunk, static_cast<std::size_t>(n));
            }
            if (line.size() < 3) return -1;
            if (line.size() == 3 || line[3] == ' ') return std::atoi(line.substr(0, 3).c_str());
        }
    }
    bool command(const std::string& line, int expected) { return sendLine(line) && reply() / 100 == expected / 100; }

private:
    int _fd;
    std::string _buffer;
};

} // namespace

Mailer::Mailer(const Config& config, const Clock& clock) : _config(config), _clock(clock) {}

std::string Mailer::compose(const MailMessage& mail, const std::string& messageId) const {
    const std::time_t now = static_cast<std::time_t>(_clock.nowSeconds());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    const std::string from = mail.fromAddress.empty()
                                 ? headerValue(_config.mailFrom)
                                 : mailbox(headerValue(mail.fromName), headerValue(mail.fromAddress));
    std::string m;
    m += "From: " + from + "\r\n";
    m += "To: " + headerValue(mail.to) + "\r\n";
    if (!mail.replyTo.empty()) m += "Reply-To: " + headerValue(mail.replyTo) + "\r\n";
    m += "Subject: " + encodedWord(headerValue(mail.subject)) + "\r\n";
    m += std::string("Date: ") + date + "\r\n";
    m += "Message-ID: <" + messageId + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    if (!mail.htmlBody.empty()) {
        // Base64 keeps every line short whatever the user typed.
        m += "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const std::string encoded = base64(mail.htmlBody);
        for (std::size_t i = 0; i < encoded.size(); i += 76) m += encoded.substr(i, 76) + "\r\n";
        return m;
    }
    m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    const std::string& body = mail.textBody;
    std::string normalised;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) normalised += '\r';
        normalised += body[i];
    }
    return m + normalised;
}

bool Mailer::send(const std::string& to, const std::string& subject, const std::string& textBody) {
    if (!headerSafe(subject)) return false;
    MailMessage mail;
    mail.to = to;
    mail.subject = subject;
    mail.textBody = textBody;
    return deliver(mail).has_value();
}

std::optional<std::string> Mailer::deliver(const MailMessage& mail) {
    // Addresses also go into SMTP commands, where a line break would be a command of its own.
    if (!headerSafe(mail.to) || headerValue(mail.to).empty()) return std::nullopt;
    const std::string messageId = crypto::sha256Hex(crypto::randomBytes(16)).substr(0, 32) + "@vesk-backend";
    const std::string message = compose(mail, messageId);
    const std::string from =
        headerValue(mail.fromAddress.empty() ? addressOnly(_config.mailFrom) : mail.fromAddress);
    const bool ok = _config.smtpHost.empty() ? writeToOutbox(message) : sendSmtp(from, mail.to, message);
    logLine("mail", std::string(ok ? "sent \"" : "could not send \"") + headerValue(mail.subject) + "\"");
    if (!ok) return std::nullopt;
    return messageId;
}

bool Mailer::writeToOutbox(const std::string& message) {
    std::error_code ec;
    std::filesystem::create_directories(_config.outboxDir, ec);
    const std::string name =
        std::to_string(_clock.nowMicros()) + "-" + crypto::sha256Hex(crypto::randomBytes(8)).substr(0, 12);
    const std::string tmp = _config.outboxDir + "/." + name + ".tmp";
    const std::string final = _config.outboxDir + "/" + name + ".eml";
    // Links in the mail sign the reader in: owner-only.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), final.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool Mailer::sendSmtp(const std::string& from, const std::string& to, const std::string& message) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(_config.smtpHost.c_str(), std::to_string(_config.smtpPort).c_str(), &hints, &found) != 0) {
        logLine("mail", "relay address not found");
        return false;
    }
    int fd = -1;
    for (auto* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        logLine("mail", "relay not reachable");
        return false;
    }
    SmtpSession s(fd);
    if (s.reply() / 100 != 2) return false;
    if (!s.command("EHLO vesk-backend", 250) && !s.command("HELO vesk-backend", 250)) return false;
    if (!s.command("MAIL FROM:<" + from + ">", 250)) return false;
    if (!s.command("RCPT TO:<" + to + ">", 250)) return false;
    if (!s.command("DATA", 354)) return false;
    std::string stuffed;
    std::size_t start = 0;
    while (start <= message.size()) {
        auto end = message.find("\r\n", start);
        std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line[0] == '.') line.insert(0, ".");
        if (!s.sendLine(line)) return false;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    if (!s.command(".", 250)) return false;
    (void)s.command("QUIT", 221);
    return true;
}

} // namespace vesk::backend
