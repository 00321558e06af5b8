#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

struct HttpResult {
    int status = 0; // 0: no answer
    std::string body;
    std::multimap<std::string, std::string> headers;
    [[nodiscard]] std::string header(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One TCP connection that sends whatever bytes it is given and reads the answers one by one: for
// tests of the wire itself (pipelining, framing, idle connections).
class HttpConnection {
public:
    // Connects at once, from the source address when one is given (127.0.0.x stands for many
    // clients); isOpen() says whether that worked.
    HttpConnection(const std::string& host, int port, int timeoutSeconds = 30, const std::string& source = "");
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    [[nodiscard]] bool isOpen() const;
    bool sendRaw(const std::string& bytes);
    // Ends this side's sending (a half-close); answers may still be read.
    void finishSending();
    // The next answer; nothing when the peer closed the connection or no answer came in time.
    std::optional<HttpResult> read();
    // Whether the last read() gave up because nothing came within the timeout.
    [[nodiscard]] bool timedOut() const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A plain HTTP/1.1 client for tests on 127.0.0.1; keeps its connection alive between calls.
class HttpClient {
public:
    explicit HttpClient(const std::string& baseUrl);
    ~HttpClient();
    HttpResult get(const std::string& pathAndQuery, const Headers& headers = {});
    HttpResult send(const std::string& method, const std::string& pathAndQuery, const std::string& body,
                    const Headers& headers = {}, const std::string& contentType = "application/json");

private:
    std::string _host;
    int _port = 0;
    std::unique_ptr<HttpConnection> _connection;
};

// Follows a browser's redirects from `url`, each hop sent to the server in `servers` whose address
// starts it; returns the first address that is not http (the app's own link). Throws when a hop is
// not a redirect or goes to a server not listed.
std::string followRedirects(std::string url, const std::vector<std::string>& servers, int maxHops = 8);

} // namespace vesk::testing
