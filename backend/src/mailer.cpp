#include "mailer.h"

#include "clock.h"
#include "config.h"
#include "crypto.h"
#include "log.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vesk::backend {
namespace {

// Replies of a whole session beyond this are no relay's, and reading on would only fill memory.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
// RFC 2047: an encoded word is at most 75 characters, a line holding one at most 76.
constexpr std::size_t kMaxWord = 75;
constexpr std::size_t kMaxLine = 76;
constexpr std::size_t kWordFrame = 12; // "=?UTF-8?B?" and "?="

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

// Text a reader may show other than as written: not ASCII, or holding what would read as an encoded
// word, which a request value must never smuggle into a header.
bool needsEncoding(const std::string& s) {
    return s.find("=?") != std::string::npos
           || std::any_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x80; });
}

std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::size_t lastLineLength(const std::string& s) {
    const auto nl = s.rfind("\r\n");
    return nl == std::string::npos ? s.size() : s.size() - nl - 2;
}

// `text` as RFC 2047 encoded words, each of whole UTF-8 characters, folded so that no line is longer
// than 76 characters; `used` characters already stand on the first line.
std::string encodedWords(const std::string& text, std::size_t used) {
    const auto bytesFor = [](std::size_t room) { return room > kWordFrame ? (room - kWordFrame) / 4 * 3 : 0; };
    std::size_t room = std::min(kMaxWord, kMaxLine - std::min(used, kMaxLine));
    // Too little room for one character: the first word goes on a line of its own.
    const bool foldFirst = bytesFor(room) < 4;
    if (foldFirst) room = kMaxWord;
    std::string out = foldFirst ? "\r\n " : "";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size()) {
            const std::size_t next = std::min(text.size(), end + utf8Length(static_cast<unsigned char>(text[end])));
            if (next - i > bytesFor(room)) break;
            end = next;
        }
        if (i > 0) out += "\r\n ";
        out += "=?UTF-8?B?" + crypto::base64Encode(std::string_view(text).substr(i, end - i)) + "?=";
        i = end;
        room = kMaxWord; // a continuation line starts with one space
    }
    return out;
}

std::string headerText(const std::string& text, std::size_t used) {
    return needsEncoding(text) ? encodedWords(text, used) : text;
}

std::string mailbox(const std::string& name, const std::string& address, std::size_t used) {
    if (name.empty()) return address;
    if (needsEncoding(name)) {
        const std::string words = encodedWords(name, used);
        const std::string tail = "<" + address + ">";
        return words + (lastLineLength(words) + 1 + tail.size() > kMaxLine ? "\r\n " : " ") + tail;
    }
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + address + ">";
}

// What stands in a URL for the relay's host.
std::string urlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct Upload {
    const std::string& data;
    std::size_t offset = 0;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& u = *static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u.data.size() - u.offset);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): curl's buffer takes bytes, not a string
    std::memcpy(buffer, u.data.data() + u.offset, n);
    u.offset += n;
    return n;
}

// libcurl hands every reply line of the relay here; past the bound the session ends.
std::size_t countReply(char*, std::size_t size, std::size_t count, void* user) {
    auto& seen = *static_cast<std::size_t*>(user);
    seen += size * count;
    return seen > kMaxReplyBytes ? 0 : size * count;
}

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

bool Mailer::isLoopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

Mailer::Mailer(const Config& config, const Clock& clock) : _config(config), _clock(clock) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Mailer::compose(const MailMessage& mail, const std::string& messageId) const {
    const std::time_t now = static_cast<std::time_t>(_clock.nowSeconds());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    const std::string from = mail.fromAddress.empty()
                                 ? headerValue(_config.mailFrom)
                                 : mailbox(headerValue(mail.fromName), headerValue(mail.fromAddress), 6);
    std::string m;
    m += "From: " + from + "\r\n";
    m += "To: " + headerValue(mail.to) + "\r\n";
    if (!mail.replyTo.empty()) m += "Reply-To: " + headerValue(mail.replyTo) + "\r\n";
    m += "Subject: " + headerText(headerValue(mail.subject), 9) + "\r\n";
    m += std::string("Date: ") + date + "\r\n";
    m += "Message-ID: <" + messageId + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    if (!mail.htmlBody.empty()) {
        // Base64 keeps every line short whatever the user typed.
        m += "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const std::string encoded = crypto::base64Encode(mail.htmlBody);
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
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) return false;
    CURL* c = curl.get();
    const std::string port = std::to_string(_config.smtpPort);
    // The path names us in EHLO.
    const std::string url =
        std::string(_config.smtpImplicitTls ? "smtps://" : "smtp://") + urlHost(_config.smtpHost) + ":" + port + "/vesk-backend";
    std::unique_ptr<curl_slist, CurlListDeleter> connectTo;
    if (!_config.smtpConnectTo.empty()) {
        connectTo.reset(curl_slist_append(nullptr, (urlHost(_config.smtpHost) + ":" + port + ":"
                                                    + urlHost(_config.smtpConnectTo) + ":" + port)
                                                       .c_str()));
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    }
    std::unique_ptr<curl_slist, CurlListDeleter> recipients(curl_slist_append(nullptr, ("<" + to + ">").c_str()));
    Upload upload{message};
    std::size_t replyBytes = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // Off loopback the session is encrypted or no mail (and no password) goes out; certificates are
    // always checked.
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     _config.smtpImplicitTls || !isLoopback(_config.smtpHost) ? CURLUSESSL_ALL : CURLUSESSL_NONE);
    if (!_config.smtpCaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, _config.smtpCaFile.c_str());
    if (!_config.smtpUser.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, _config.smtpUser.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, _config.smtpPassword.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, countReply);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &replyBytes);
    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) return true;
    // libcurl's own words for the code only: its detail lines may quote the relay.
    logLine("mail", std::string("relay: ") + (replyBytes > kMaxReplyBytes ? "reply too long" : curl_easy_strerror(result)));
    return false;
}

} // namespace vesk::backend
