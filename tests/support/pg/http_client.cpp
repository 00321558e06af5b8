/*
 * A small HTTP/1.1 client on blocking sockets. A connection sends raw bytes and reads one response
 * at a time, keeping surplus bytes in its buffer for the next read. The client builds whole
 * requests on top of it and reuses the connection until it closes, and the redirect helper walks a
 * chain of 302 answers with a new client for each hop. A failed connect, send or receive shows as
 * a closed connection, an empty optional or a default result, not as an exception.
 */
#include "support/pg/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace vesk::testing {

// Written on sockets rather than with cpp-httplib, whose client decodes header values and so
// would change the Location headers the tests read.
struct HttpConnection::Impl {
    // -1 means closed; isOpen() rests on this alone.
    int fd = -1;
    bool timedOut = false;
    std::string buffer;

    bool fill() {
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // The receive timeout makes recv fail with one of these codes. An end of stream returns 0
        // and leaves the flag unset, so a test can tell a silent server from one that hung up.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut = true;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
};

// A failed bind or connect leaves the object closed instead of throwing, so callers check
// isOpen().
HttpConnection::HttpConnection(const std::string& host, int port, int timeoutSeconds, const std::string& source)
    : _impl(std::make_unique<Impl>()) {
    _impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    // The limit applies to each recv, not to a whole response; 0 seconds means no limit.
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(_impl->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Small writes go out at once instead of waiting for earlier ones to be acknowledged.
    int one = 1;
    ::setsockopt(_impl->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!source.empty()) {
        // The port stays 0, so only the local address is fixed and the kernel picks the port.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(_impl->fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close();
            return;
        }
    }
    if (::connect(_impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
}

HttpConnection::~HttpConnection() { close(); }

bool HttpConnection::isOpen() const { return _impl->fd >= 0; }

bool HttpConnection::timedOut() const { return _impl->timedOut; }

void HttpConnection::close() {
    // Calling this again does nothing more, since the descriptor is already -1. Unread bytes are
    // dropped with the buffer.
    if (_impl->fd >= 0) ::close(_impl->fd);
    _impl->fd = -1;
    _impl->buffer.clear();
}

void HttpConnection::finishSending() {
    // Closes only the sending side: the server sees the end of the input, and read() can still
    // receive its answer.
    if (_impl->fd >= 0) ::shutdown(_impl->fd, SHUT_WR);
}

// True means the kernel took all the bytes, not that the server has read them. A failed send
// leaves the connection open for the caller to close.
bool HttpConnection::sendRaw(const std::string& data) {
    std::size_t done = 0;
    while (isOpen() && done < data.size()) {
        const ssize_t n = ::send(_impl->fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return isOpen();
}

std::optional<HttpResult> HttpConnection::read() {
    _impl->timedOut = false;
    if (!isOpen()) return std::nullopt;
    auto& buffer = _impl->buffer;
    std::size_t end;
    // The buffer is searched before anything is received, as an earlier read may have left a
    // complete head in it.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!_impl->fill()) return std::nullopt;
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string status = head.substr(0, lineEnd);
    // "HTTP/1.1 200" is 12 characters: the code starts at index 9 and has three digits.
    if (status.size() < 12) return std::nullopt;
    HttpResult out;
    out.status = std::stoi(status.substr(9, 3));
    std::size_t length = 0;
    bool closeAfter = false;
    // The head was cut before its final blank line, so the last header has no line break after it
    // and npos ends the loop.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        const std::string key = line.substr(0, colon);
        if (strcasecmp(key.c_str(), "Content-Length") == 0) length = std::stoul(value);
        if (strcasecmp(key.c_str(), "Connection") == 0 && strcasecmp(value.c_str(), "close") == 0) closeAfter = true;
        out.headers.emplace(key, value);
    }
    // Without a Content-Length header the length stays 0 and the body is empty.
    while (buffer.size() < length) {
        if (!_impl->fill()) return std::nullopt;
    }
    out.body = buffer.substr(0, length);
    buffer.erase(0, length);
    // Closing comes after the body is copied out, because it clears the buffer.
    if (closeAfter) close();
    return out;
}

std::string HttpResult::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    // A missing header and an empty one look the same to the caller.
    return "";
}

HttpClient::HttpClient(const std::string& baseUrl) {
    const auto hostStart = baseUrl.find("://");
    const auto colon = baseUrl.rfind(':');
    if (hostStart == std::string::npos || colon <= hostStart) throw std::invalid_argument("expects http://host:port");
    _host = baseUrl.substr(hostStart + 3, colon - hostStart - 3);
    _port = std::stoi(baseUrl.substr(colon + 1));
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const std::string& pathAndQuery, const Headers& headers) {
    return send("GET", pathAndQuery, "", headers);
}

HttpResult HttpClient::send(const std::string& method, const std::string& pathAndQuery, const std::string& body,
                            const Headers& headers, const std::string& contentType) {
    std::string request =
        method + " " + pathAndQuery + " HTTP/1.1\r\nHost: " + _host + ":" + std::to_string(_port) + "\r\n";
    for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
    // A POST, PUT or PATCH with an empty body still sends "Content-Length: 0", so the server knows
    // that no body follows.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        request += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A kept-alive connection the server closed meanwhile gets one fresh try.
        if (!_connection || !_connection->isOpen()) {
            _connection = std::make_unique<HttpConnection>(_host, _port);
            if (!_connection->isOpen()) return {};
        }
        if (_connection->sendRaw(request)) {
            if (auto out = _connection->read()) return *out;
        }
        // Closing drops any half-read answer and makes the next attempt connect anew.
        _connection->close();
    }
    return {};
}

std::string followRedirects(std::string url, const std::vector<std::string>& servers, int maxHops) {
    // Ends at the first URL that does not begin with "http", such as an app's own link scheme, and
    // returns it without requesting it. A 302 without a Location gives an empty URL, which ends it
    // too. When the hops run out, the URL reached so far is returned.
    for (int hop = 0; hop < maxHops && url.rfind("http", 0) == 0; ++hop) {
        const auto server = std::find_if(servers.begin(), servers.end(),
                                         [&](const std::string& base) { return url.rfind(base, 0) == 0; });
        if (server == servers.end()) throw std::runtime_error("redirect to an unknown server: " + url);
        HttpClient client(*server);
        // What follows the matched base is the path and query, so the bases are given without a
        // trailing slash.
        const HttpResult r = client.get(url.substr(server->size()));
        if (r.status != 302)
            throw std::runtime_error("not a redirect (" + std::to_string(r.status) + ") at " + url + ": " + r.body);
        url = r.header("Location");
    }
    return url;
}

} // namespace vesk::testing
