#include "support/smtp/fake_smtp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vesk::testing {

namespace {

std::string base64Decode(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = digits.find(c);
        if (at == std::string::npos) continue; // line breaks and padding
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace

MailParts MailParts::of(const RelayedMail& mail) {
    MailParts m;
    const std::string& data = mail.data;
    const auto end = data.find("\r\n\r\n");
    for (std::size_t start = 0; end != std::string::npos && start < end;) {
        const auto nl = data.find("\r\n", start);
        const std::string line = data.substr(start, nl - start);
        m.headerLines.push_back(line);
        if (const auto colon = line.find(": "); colon != std::string::npos)
            m.headers[line.substr(0, colon)] = line.substr(colon + 2);
        start = nl + 2;
    }
    const std::string body = end == std::string::npos ? "" : data.substr(end + 4);
    const auto encoding = m.headers.find("Content-Transfer-Encoding");
    m.body = encoding != m.headers.end() && encoding->second == "base64" ? base64Decode(body) : body;
    return m;
}

std::vector<std::string> MailParts::links() const {
    std::vector<std::string> out;
    static const std::regex href("href=\"([^\"]*)\"");
    for (std::sregex_iterator it(body.begin(), body.end(), href), e; it != e; ++it) out.push_back((*it)[1]);
    return out;
}

struct FakeSmtpRelay::Impl {
    int listener = -1;
    int port = 0;
    bool stopping = false;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<RelayedMail> mails;

    static bool readLine(int fd, std::string& buffer, std::string& line) {
        while (true) {
            const auto nl = buffer.find("\r\n");
            if (nl != std::string::npos) {
                line = buffer.substr(0, nl);
                buffer.erase(0, nl + 2);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    static void say(int fd, const std::string& s) {
        (void)!::send(fd, (s + "\r\n").data(), s.size() + 2, MSG_NOSIGNAL);
    }

    void session(int fd) {
        std::string buffer, line;
        RelayedMail mail;
        say(fd, "220 fake relay");
        while (readLine(fd, buffer, line)) {
            if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) say(fd, "250 fake");
            else if (line.rfind("MAIL FROM:", 0) == 0) mail.from = line.substr(10), say(fd, "250 ok");
            else if (line.rfind("RCPT TO:", 0) == 0) mail.to.push_back(line.substr(8)), say(fd, "250 ok");
            else if (line == "DATA") {
                say(fd, "354 go on");
                while (readLine(fd, buffer, line) && line != ".") {
                    mail.data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
                }
                {
                    std::lock_guard lock(mutex);
                    mails.push_back(mail);
                }
                arrived.notify_all();
                mail = {};
                say(fd, "250 queued");
            } else if (line == "QUIT") {
                say(fd, "221 bye");
                break;
            } else {
                say(fd, "500 unknown");
            }
        }
        ::close(fd);
    }
};

FakeSmtpRelay::FakeSmtpRelay() : _impl(std::make_unique<Impl>()) {
    auto& i = *_impl;
    i.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(i.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(i.listener, 8) != 0
        || ::getsockname(i.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("fake SMTP relay cannot listen");
    }
    i.port = ntohs(a.sin_port);
    i.thread = std::thread([this] {
        auto& i = *_impl;
        while (true) {
            pollfd p{i.listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                std::lock_guard lock(i.mutex);
                if (i.stopping) return;
                continue;
            }
            const int fd = ::accept4(i.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) i.session(fd);
        }
    });
}

FakeSmtpRelay::~FakeSmtpRelay() {
    {
        std::lock_guard lock(_impl->mutex);
        _impl->stopping = true;
    }
    _impl->thread.join();
    ::close(_impl->listener);
}

int FakeSmtpRelay::port() const { return _impl->port; }

std::vector<RelayedMail> FakeSmtpRelay::mails(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(_impl->mutex);
    _impl->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _impl->mails.size() >= count; });
    return _impl->mails;
}

} // namespace vesk::testing
