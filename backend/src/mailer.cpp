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

std::string Mailer::compose(const std::string& to, const std::string& subject, const std::string& body) const {
    const std::time_t now = static_cast<std::time_t>(_clock.nowSeconds());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string m;
    m += "From: " + _config.mailFrom + "\r\n";
    m += "To: " + to + "\r\n";
    m += "Subject: " + subject + "\r\n";
    m += std::string("Date: ") + date + "\r\n";
    m += "Message-ID: <" + crypto::sha256Hex(crypto::randomBytes(16)).substr(0, 32) + "@vesk-backend>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    std::string normalised;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) normalised += '\r';
        normalised += body[i];
    }
    return m + normalised;
}

bool Mailer::send(const std::string& to, const std::string& subject, const std::string& textBody) {
    if (!headerSafe(to) || !headerSafe(subject)) return false;
    const std::string message = compose(to, subject, textBody);
    const bool ok = _config.smtpHost.empty() ? writeToOutbox(message) : sendSmtp(to, message);
    logLine("mail", std::string(ok ? "sent \"" : "could not send \"") + subject + "\"");
    return ok;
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

bool Mailer::sendSmtp(const std::string& to, const std::string& message) {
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
    if (!s.command("MAIL FROM:<" + addressOnly(_config.mailFrom) + ">", 250)) return false;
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
