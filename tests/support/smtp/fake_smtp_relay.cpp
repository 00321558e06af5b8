/*
 * Plays the server side of an SMTP exchange on a loopback port and keeps what it receives for a
 * test to look at. One background thread accepts clients and serves each session to its end before
 * taking the next, so a second client waits its turn. A session reads lines through the connection
 * wrapper, which hides whether TLS is running, and appends to the command log and the mail list.
 * Those two lists and the stop flag are shared with the test's thread and are touched under one
 * mutex. The mail parser works apart from this, on the stored text.
 */
#include "support/smtp/fake_smtp_relay.h"

#include "support/tls/test_authority.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vesk::testing {

namespace {

// Standard base64 with padding; line breaks ignored. Empty when the text is not base64.
std::string base64Decode(const std::string& text) {
    // Room for three bytes per four characters, plus a spare group for the remainder: 16
    // characters get 15 bytes, though they decode to at most 12. The real length is set
    // afterwards.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0) {
        return "";
    }
    out.resize(length);
    return out;
}

// Lets verbs and AUTH mechanisms match in either case. The cast to unsigned char is needed because
// toupper is undefined for negative values.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One client connection, in plain text until TLS starts.
class Connection {
public:
    Connection(int fd, SSL_CTX* tls) : _fd(fd), _tls(tls) {
        // A receive that waits five seconds without data fails, which readLine reports as the end
        // of the connection. A silent client thus cannot hold the relay's only thread, or the
        // destructor that joins it, for good.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Connection() {
        // SSL_set_fd leaves the socket with this class, so SSL_free does not close it. The TLS
        // goodbye has to go out while the descriptor is still open.
        if (_ssl) {
            SSL_shutdown(_ssl);
            SSL_free(_ssl);
        }
        ::close(_fd);
    }
    bool startTls() {
        _buffer.clear(); // what came before the handshake must not count as sent over TLS
        _ssl = SSL_new(_tls);
        SSL_set_fd(_ssl, _fd);
        return SSL_accept(_ssl) == 1;
    }
    [[nodiscard]] bool overTls() const { return _ssl != nullptr; }
    // Gives the next line without its CRLF; false on a closed connection, an error or the timeout.
    // Bytes after the line stay in the buffer, so commands sent together are taken one by one on
    // later calls without touching the socket.
    bool readLine(std::string& line) {
        while (true) {
            const auto nl = _buffer.find("\r\n");
            if (nl != std::string::npos) {
                line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 2);
                return true;
            }
            char chunk[4096];
            const int n = _ssl ? SSL_read(_ssl, chunk, sizeof chunk)
                               : static_cast<int>(::recv(_fd, chunk, sizeof chunk, 0));
            if (n <= 0) return false;
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void say(const std::string& s) {
        const std::string data = s + "\r\n";
        if (_ssl) (void)SSL_write(_ssl, data.data(), static_cast<int>(data.size()));
        else (void)!::send(_fd, data.data(), data.size(), MSG_NOSIGNAL);
    }

private:
    int _fd;
    SSL_CTX* _tls;
    SSL* _ssl = nullptr;
    std::string _buffer;
};

} // namespace

MailParts MailParts::of(const RelayedMail& mail) { return of(mail.data); }

MailParts MailParts::of(const std::string& data) {
    MailParts m;
    const auto end = data.find("\r\n\r\n");
    // Runs over the header block only. Without a blank line there is no end to find, the loop is
    // skipped and both headers and body stay empty.
    for (std::size_t start = 0; end != std::string::npos && start < end;) {
        const auto nl = data.find("\r\n", start);
        const std::string line = data.substr(start, nl - start);
        if (!m.headerLines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // Only the line break is dropped and the leading white space stays: "Subject: a"
            // followed by " b" becomes "Subject: a b".
            m.headerLines.back() += line; // a folded line goes on
        } else {
            m.headerLines.push_back(line);
        }
        start = nl + 2;
    }
    for (const auto& line : m.headerLines) {
        // Splits at the first colon and space, so "Subject: a: b" keeps "a: b" as its value. Names
        // are stored as spelled, and lookups must use the same case.
        if (const auto colon = line.find(": "); colon != std::string::npos)
            m.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    const std::string body = end == std::string::npos ? "" : data.substr(end + 4);
    const auto encoding = m.headers.find("Content-Transfer-Encoding");
    m.body = encoding != m.headers.end() && encoding->second == "base64" ? base64Decode(body) : body;
    return m;
}

std::vector<std::string> MailParts::links() const {
    std::vector<std::string> out;
    // Only double-quoted values match, and they are returned as they stand in the HTML, so an
    // entity such as &amp; is not decoded.
    static const std::regex href("href=\"([^\"]*)\"");
    for (std::sregex_iterator it(body.begin(), body.end(), href), e; it != e; ++it) out.push_back((*it)[1]);
    return out;
}

std::string MailParts::text(const std::string& header) const {
    const auto it = headers.find(header);
    if (it == headers.end()) return "";
    // White space between two encoded words is not part of the text.
    static const std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=(?:\s+(?==\?))?)", std::regex::icase);
    // Copies the plain text before each encoded word, then the decoded word, and moves `at` past
    // the match. The match includes white space that leads to another word: "=?UTF-8?B?SGk=?=
    // =?UTF-8?B?IQ==?=" gives "Hi!" with no space. Words in other charsets or in Q encoding stay
    // as written.
    std::string out;
    std::size_t at = 0;
    for (std::sregex_iterator w(it->second.begin(), it->second.end(), word), e; w != e; ++w) {
        out += it->second.substr(at, static_cast<std::size_t>(w->position()) - at) + base64Decode((*w)[1]);
        at = static_cast<std::size_t>(w->position() + w->length());
    }
    return out + it->second.substr(at);
}

struct FakeSmtpRelay::Impl {
    RelayOptions options;
    // Built from the options' names, so `options` must stay declared before it: members are
    // initialised in order of declaration.
    TestAuthority authority{options.certificateNames};
    SSL_CTX* tls = nullptr;
    std::string caFile;
    int listener = -1;
    int port = 0;
    bool stopping = false;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<RelayedMail> mails;
    std::vector<std::string> commands;

    explicit Impl(RelayOptions o) : options(std::move(o)) {}

    void record(const std::string& command) {
        std::lock_guard lock(mutex);
        commands.push_back(command);
    }

    // The user when the credentials are right, else nothing.
    bool login(Connection& c, const std::string& line, std::string& user) {
        // The mechanism runs from the fifth character to the next space or the end of the line: in
        // "AUTH PLAIN abc" the space is at 10, which leaves "PLAIN" and puts the initial response
        // at 11.
        const std::string mechanism = upper(line.substr(5, line.find(' ', 5) == std::string::npos
                                                               ? std::string::npos
                                                               : line.find(' ', 5) - 5));
        std::string name, password;
        if (mechanism == "PLAIN") {
            std::string response = line.size() > 11 ? line.substr(11) : "";
            // The client may leave the response out of the command; an empty challenge then asks
            // for it on a line of its own.
            if (response.empty()) {
                c.say("334 ");
                if (!c.readLine(response)) return false;
            }
            const std::string plain = base64Decode(response);
            // The decoded response is identity, NUL, user, NUL, password. With an empty identity,
            // user "ann" and password "pw", the NULs are at 0 and 4, so the name is the three
            // characters from 1 and the password starts at 5. Text that is not base64 decodes to
            // nothing, has no NUL and is rejected.
            const auto first = plain.find('\0');
            const auto second = first == std::string::npos ? first : plain.find('\0', first + 1);
            if (second == std::string::npos) return false;
            name = plain.substr(first + 1, second - first - 1);
            password = plain.substr(second + 1);
        } else if (mechanism == "LOGIN") {
            std::string answer;
            c.say("334 VXNlcm5hbWU6");
            if (!c.readLine(answer)) return false;
            name = base64Decode(answer);
            c.say("334 UGFzc3dvcmQ6");
            if (!c.readLine(answer)) return false;
            password = base64Decode(answer);
        } else {
            return false;
        }
        // `user` is set only on a match, so a failed attempt leaves an earlier login in place.
        if (name != options.user || password != options.password) return false;
        user = name;
        return true;
    }

    void ehlo(Connection& c) {
        std::vector<std::string> lines = {"fake relay"};
        // Each padding line takes 77 bytes on the wire with its "250-" and CRLF, so the total
        // never falls below the request: 100 gives two lines, 154 bytes.
        for (std::size_t n = 0; n < options.ehloPadding; n += 76) lines.push_back("X" + std::string(70, 'x'));
        if (options.tls == RelayOptions::Tls::StartTls && !c.overTls()) lines.push_back("STARTTLS");
        if (!options.user.empty()) lines.push_back("AUTH PLAIN LOGIN");
        lines.push_back("8BITMIME");
        // A hyphen after the code says that more lines follow; the space on the last one ends the
        // reply.
        for (std::size_t i = 0; i < lines.size(); ++i) c.say("250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i]);
    }

    void session(int fd) {
        Connection c(fd, tls);
        // With implicit TLS the handshake comes before the greeting, since the client sends
        // nothing in plain text.
        if (options.tls == RelayOptions::Tls::Implicit && !c.startTls()) return;
        std::string line, user;
        RelayedMail mail;
        c.say("220 fake relay");
        while (c.readLine(line)) {
            const std::string verb = upper(line.substr(0, line.find(' ')));
            // Logged before it is handled, so refused and unknown commands appear too. AUTH is cut
            // after the mechanism; credential lines and mail text are read elsewhere and never get
            // here.
            record((c.overTls() ? "tls: " : "") + (verb == "AUTH" ? line.substr(0, line.find(' ', 5)) : line));
            if (verb == "EHLO" || verb == "HELO") {
                ehlo(c);
            } else if (verb == "STARTTLS" && options.tls == RelayOptions::Tls::StartTls && !c.overTls()) {
                c.say("220 go ahead");
                if (!c.startTls()) return;
                // A login made in plain text does not carry over; the client has to authenticate
                // again over TLS.
                user.clear();
            } else if (verb == "AUTH" && !options.user.empty()) {
                if (login(c, line, user)) c.say("235 2.7.0 accepted");
                else c.say("535 5.7.8 credentials rejected");
            } else if (verb == "MAIL") {
                if (options.tls == RelayOptions::Tls::StartTls && !c.overTls()) {
                    c.say("530 5.7.0 Must issue a STARTTLS command first");
                } else if (!options.user.empty() && user.empty()) {
                    c.say("530 5.7.0 Authentication required");
                } else {
                    mail.from = line.substr(10, line.find(' ', 10) - 10);
                    c.say("250 ok");
                }
            } else if (verb == "RCPT") {
                mail.to.push_back(line.substr(8)), c.say("250 ok");
            } else if (verb == "DATA") {
                c.say("354 go on");
                while (c.readLine(line) && line != ".") {
                    // A client doubles a leading dot so that a text line cannot look like the lone
                    // dot that ends the mail; one dot is taken off again here.
                    mail.data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
                }
                mail.overTls = c.overTls();
                mail.user = user;
                {
                    std::lock_guard lock(mutex);
                    // Stored before "250 queued" is sent, so a client that has seen the reply will
                    // find its mail in the list.
                    mails.push_back(mail);
                }
                arrived.notify_all();
                // Recipients are appended, so without this reset the next mail of the session
                // would inherit them.
                mail = {};
                c.say("250 queued");
            } else if (verb == "QUIT") {
                c.say("221 bye");
                break;
            } else {
                c.say("500 unknown");
            }
        }
    }
};

FakeSmtpRelay::FakeSmtpRelay(RelayOptions options) : _impl(std::make_unique<Impl>(std::move(options))) {
    auto& i = *_impl;
    i.tls = SSL_CTX_new(TLS_server_method());
    if (!i.tls || SSL_CTX_use_certificate(i.tls, i.authority.serverCertificate()) != 1
        || SSL_CTX_use_PrivateKey(i.tls, i.authority.serverKey()) != 1) {
        throw std::runtime_error("fake SMTP relay has no TLS identity");
    }
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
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
    // Process id and port keep relays that run side by side from overwriting each other's file.
    i.caFile = (std::filesystem::temp_directory_path()
                / ("vesk-relay-ca-" + std::to_string(::getpid()) + "-" + std::to_string(i.port) + ".pem"))
                   .string();
    std::ofstream(i.caFile) << i.authority.caPem();
    // Started last, because the thread uses the TLS context and the listener set up above. Clients
    // can connect even before it runs, as the socket is already listening.
    i.thread = std::thread([this] {
        auto& i = *_impl;
        while (true) {
            pollfd p{i.listener, POLLIN, 0};
            // Waking every 50 ms lets the thread notice the stop flag, which is looked at only
            // when no client is waiting.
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
        // The lock must be released before the join, since the thread needs it to read the flag.
        std::lock_guard lock(_impl->mutex);
        _impl->stopping = true;
    }
    // The thread may still be in a session, so the listener and the TLS context are released only
    // after it has ended.
    _impl->thread.join();
    ::close(_impl->listener);
    SSL_CTX_free(_impl->tls);
    std::remove(_impl->caFile.c_str());
}

int FakeSmtpRelay::port() const { return _impl->port; }

// The file is removed with the relay, so the path is of use only while the relay lives.
const std::string& FakeSmtpRelay::caFile() const { return _impl->caFile; }

std::vector<RelayedMail> FakeSmtpRelay::mails(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(_impl->mutex);
    // A timeout is not reported: the caller gets what has arrived and must check the size. With a
    // count of 0 it returns at once.
    _impl->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _impl->mails.size() >= count; });
    return _impl->mails;
}

std::vector<std::string> FakeSmtpRelay::commands() const {
    // Returns a copy without waiting. A command is logged before its reply goes out, so one that
    // was answered is in the list.
    std::lock_guard lock(_impl->mutex);
    return _impl->commands;
}

} // namespace vesk::testing
