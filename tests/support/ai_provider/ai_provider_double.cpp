/*
 * Plays AI providers over HTTP on the loopback interface, so that client code can be tested
 * without a network. One thread accepts connections and starts a thread for each; that thread
 * reads requests in turn, parses them, lets take record them and pick an answer, and lets respond
 * send, delay, trickle, hold or drop it. Tests steer it from their own thread through scripts and
 * defaults and read back requests and counters, all shared under one mutex. Scripts must be set
 * before the request they are meant for arrives. The destructor interrupts waiting answers and
 * joins every thread.
 */
#include "support/ai_provider/ai_provider_double.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace vesk::test {

namespace {

using Endpoint = AiProviderDouble::Endpoint;
using Answer = AiProviderDouble::Answer;

// Checked before each read, so the buffer can pass the limit by one chunk before the connection is
// ended.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The longest the acceptor takes to notice a stop, and how often a held answer looks whether its
// client has gone.
constexpr std::chrono::milliseconds kPollStep{20};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    // Text of nothing but blanks ends here; the subtraction below needs a first character that is
    // not blank.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The length is compared first, as the subtraction would wrap around for a suffix longer than the
// text.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// "form-data; name=\"file\"; filename=\"a.m4a\"" → {"": "form-data", "name": "file", "filename": "a.m4a"},
// read as strictly as a provider's standard parser: the value a token (or type/subtype), each
// parameter a token "=" a token or a quoted string. Nothing when that does not hold: a bare
// tspecial such as "/" or ":" in a parameter is not guessed at.
std::optional<std::map<std::string, std::string>> headerParams(const std::string& value) {
    // One position is shared by the helpers: space moves it past blanks, and token moves it past a
    // token and returns it, empty when none stands there.
    std::size_t i = 0;
    const auto space = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    };
    const auto token = [&] {
        const std::size_t start = i;
        while (i < value.size() && isTokenChar(value[i])) ++i;
        return value.substr(start, i - start);
    };
    std::map<std::string, std::string> out;
    space();
    std::string first = token();
    // For "multipart/form-data" the first token stops at the slash, and the subtype is joined on
    // to give the whole type.
    if (i < value.size() && value[i] == '/') {
        ++i;
        const std::string subtype = token();
        if (subtype.empty()) return std::nullopt;
        first += '/' + subtype;
    }
    if (first.empty()) return std::nullopt;
    // The main value sits under the empty name. No parameter can collide with it, because an empty
    // parameter name is refused below.
    out[""] = first;
    for (;;) {
        space();
        // The end is accepted here, before a semicolon, so "form-data;" fails: after the semicolon
        // a name must follow.
        if (i == value.size()) return out;
        if (value[i++] != ';') return std::nullopt;
        space();
        const std::string name = lower(token());
        // The end is tested before the character is read and the position moved. Blanks around the
        // equals sign are not skipped, so "name = x" is refused.
        if (name.empty() || i == value.size() || value[i++] != '=') return std::nullopt;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            for (++i;; ++i) {
                if (i == value.size()) return std::nullopt;
                if (value[i] == '"') break;
                // A backslash makes the next character literal: "a\"b" in quotes gives a"b. One at
                // the very end has nothing to escape and fails.
                if (value[i] == '\\' && ++i == value.size()) return std::nullopt;
                v += value[i];
            }
            ++i;
        } else if ((v = token()).empty()) {
            return std::nullopt;
        }
        // A repeated parameter is refused, also when the two differ in case, as names are lowered
        // first.
        if (!out.emplace(name, v).second) return std::nullopt;
    }
}

std::map<std::string, std::string> parseHeaders(const std::string& block) {
    std::map<std::string, std::string> headers;
    std::size_t pos = 0;
    while (pos < block.size()) {
        auto end = block.find("\r\n", pos);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(pos, end - pos);
        const auto colon = line.find(':');
        // Names are lowered so that lookups need one spelling. A line without a colon is dropped,
        // and a repeated header keeps its last value.
        if (colon != std::string::npos) headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        pos = end + 2;
    }
    return headers;
}

// False when the body is no well-formed form for the boundary.
bool parseMultipart(const std::string& body, const std::string& boundary, AiProviderDouble::Request& r) {
    // Parts read before a fault stay in the request, so the result has to be checked before files
    // or fields are relied on.
    const std::string delimiter = "--" + boundary;
    auto pos = body.find(delimiter);
    if (pos == std::string::npos) return false;
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // The closing delimiter, with "--" after it, is the only way to succeed. With boundary X
        // the walk goes from "--X\r\n" over headers and content to "\r\n--X", and round again
        // until "--X--".
        if (body.compare(pos, 2, "--") == 0) return true;
        if (body.compare(pos, 2, "\r\n") != 0) return false;
        pos += 2;
        const auto headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string::npos) return false;
        const auto headers = parseHeaders(body.substr(pos, headersEnd - pos));
        const auto contentStart = headersEnd + 4;
        // The line break before the delimiter belongs to the delimiter, so it is searched for
        // along with it and does not end up in the content.
        const auto next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos) return false;
        std::string content = body.substr(contentStart, next - contentStart);
        const auto disposition =
            headerParams(headers.count("content-disposition") ? headers.at("content-disposition") : "");
        if (!disposition || lower(disposition->at("")) != "form-data") return false;
        const std::string name = disposition->count("name") ? disposition->at("name") : "";
        // A filename makes the part a file, even an empty filename; without one it is a plain
        // field.
        if (disposition->count("filename")) {
            r.files.push_back({name, disposition->at("filename"),
                               headers.count("content-type") ? headers.at("content-type") : "", std::move(content)});
        } else {
            r.fields.emplace_back(name, std::move(content));
        }
        // Skipping the line break puts the position on the "--" of the next delimiter, where the
        // loop expects it.
        pos = next + 2;
    }
    return false;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a connection closed by the client into an error; without it SIGPIPE
        // would end the test process. send may take just part of the data, hence the loop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Appends what arrives; false when the peer closed or the socket failed.
bool receive(int fd, std::string& buffer) {
    char chunk[64 * 1024];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// The chat request's user message with the <transcription> tags taken off.
Answer echo(const nlohmann::json& body) {
    // Each user message overwrites the one before, so the last one is echoed; with none the answer
    // is an empty text.
    std::string text;
    if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
        for (const auto& m : body["messages"])
            if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_string())
                text = m["content"].get<std::string>();
    }
    const std::string open = "<transcription>", close = "</transcription>";
    // Each tag is taken off by itself and only at its own end of the text, so a message without
    // tags comes back unchanged.
    if (text.rfind(open, 0) == 0) text.erase(0, open.size());
    if (endsWith(text, close)) text.erase(text.size() - close.size());
    return Answer::completion(text);
}

} // namespace

Answer Answer::json(int status, const nlohmann::json& body) {
    Answer a;
    a.status = status;
    a.body = body.dump();
    return a;
}

Answer Answer::text(int status, std::string body, std::string contentType) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

Answer Answer::transcript(const std::string& text) { return json(200, {{"text", text}}); }

// The content is JSON rather than a string, so a test can also answer with null or a structure
// where a client expects text.
Answer Answer::completion(const nlohmann::json& content, const std::string& finishReason) {
    return json(200, {{"id", "chatcmpl-double"},
                      {"object", "chat.completion"},
                      {"choices",
                       {{{"index", 0},
                         {"message", {{"role", "assistant"}, {"content", content}}},
                         {"finish_reason", finishReason}}}}});
}

// Status and body do not matter here: respond waits before it would send anything.
Answer Answer::hang() {
    Answer a;
    a.never = true;
    return a;
}

// Unlike hang, this closes the connection without a response, and after the delay if one is set.
Answer Answer::dropped() {
    Answer a;
    a.drop = true;
    return a;
}

// The name has to be given in lower case, as parseHeaders stores it. A missing header and an empty
// one look the same.
std::string AiProviderDouble::Request::header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
}

std::string AiProviderDouble::Request::field(const std::string& name) const {
    // The first field of that name wins; repeated ones are still found in fields.
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return {};
}

// The socket and the port are set before the acceptor thread starts and do not change after that.
// What the threads and the test share beyond these is guarded by the mutex.
struct AiProviderDouble::State {
    int listenFd = -1;
    int port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // A count and not a flag: each answer compares it with the value at its own start, so a
    // release frees the answers already waiting and leaves later ones held.
    std::uint64_t releases = 0;
    std::map<std::pair<std::string, Endpoint>, std::deque<Answer>> scripts;
    std::map<std::pair<std::string, Endpoint>, Answer> defaults;
    std::vector<std::tuple<std::string, std::string, Answer>> fileAnswers; // provider, name ending, answer
    std::vector<Request> requests;
    // Counted from take until respond has returned. Requests refused with 411 or 404 do not get
    // that far and are not counted.
    int inFlight = 0;
    int maxInFlight = 0;
    int abandoned = 0;
    std::size_t bytesAnswered = 0;
    std::vector<std::thread> connections;
    // A descriptor leaves the set in the same locked step that closes it, so the destructor cannot
    // shut down a number the system has already given to something else.
    std::set<int> openFds;

    void acceptLoop();
    void serve(int fd);
    // Reads one request and answers it; false when the connection is to end.
    bool serveOne(int fd, std::string& buffer);
    // Records the request and picks its answer.
    Answer take(Request request);
    // True when the answer went out in full (or the connection was meant to drop).
    bool respond(int fd, const Answer& answer);
    // Waits for the time or until the double stops or releases; false when interrupted.
    bool pause(std::chrono::milliseconds duration, std::uint64_t releasesAtStart);
};

void AiProviderDouble::State::acceptLoop() {
    for (;;) {
        pollfd p{listenFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
        std::lock_guard lock(mutex);
        // Tested under the lock that also guards adding connections: once the destructor has set
        // the flag, no further thread is started.
        if (stopping) return;
        if (ready <= 0) continue;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        // Answers go out at once, as from a provider next door.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Registered before its thread starts, so the destructor can reach every connection that
        // has a thread.
        openFds.insert(fd);
        connections.emplace_back([this, fd] { serve(fd); });
    }
}

Answer AiProviderDouble::State::take(Request request) {
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(request.provider, request.endpoint);
    Answer answer;
    // Only the first file's name is looked at, and the first rule added that fits wins. Matching
    // by name gives a fixed answer even when uploads arrive in any order.
    const auto byFile = std::find_if(fileAnswers.begin(), fileAnswers.end(), [&](const auto& rule) {
        return std::get<0>(rule) == request.provider && !request.files.empty()
               && endsWith(request.files.front().fileName, std::get<1>(rule));
    });
    // The order of precedence: a malformed form gets 400 and uses up no script; then come file
    // rules, the next scripted answer, the default and last the built-in answer.
    if (request.multipartRefused) {
        answer = Answer::json(400, {{"error", {{"message", "Malformed multipart body"}}}});
    } else if (request.endpoint == Endpoint::Transcriptions && byFile != fileAnswers.end()) {
        answer = std::get<2>(*byFile);
    } else if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
        answer = std::move(it->second.front());
        // A scripted answer serves one request, while file rules and defaults are copied and stay.
        it->second.pop_front();
    } else if (auto d = defaults.find(key); d != defaults.end()) {
        answer = d->second;
    } else {
        answer = request.endpoint == Endpoint::Transcriptions ? Answer::transcript("hello world") : echo(request.json);
    }
    // The request is moved into the records last, since choosing the answer still reads it.
    requests.push_back(std::move(request));
    maxInFlight = std::max(maxInFlight, ++inFlight);
    return answer;
}

bool AiProviderDouble::State::pause(std::chrono::milliseconds duration, std::uint64_t releasesAtStart) {
    std::unique_lock lock(mutex);
    // The condition is tested before waiting too, so a release that came between reading the count
    // and this call is not missed.
    wake.wait_for(lock, duration, [&] { return stopping || releases != releasesAtStart; });
    return !stopping && releases == releasesAtStart;
}

bool AiProviderDouble::State::respond(int fd, const Answer& answer) {
    std::uint64_t releasesAtStart;
    {
        std::lock_guard lock(mutex);
        // Read before the first wait, so a release during the delay, the hold or the trickle ends
        // this answer.
        releasesAtStart = releases;
    }
    if (answer.delay.count() > 0 && !pause(answer.delay, releasesAtStart)) return false;
    // Counts as complete, so a planned drop does not show up as abandoned; serveOne looks at the
    // flag itself to end the connection.
    if (answer.drop) return true;
    if (answer.never) {
        // Held until the client closes the connection, the test releases it or the double stops.
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char c;
                // Zero bytes mean that the client has closed. Peeking leaves the bytes of an early
                // next request in the socket, and such bytes do not end the hold.
                if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
            }
            if (!pause(kPollStep, releasesAtStart)) return false;
        }
    }
    const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + ' ' + reason(answer.status)
                             + "\r\nContent-Type: " + answer.contentType
                             + "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
    // A body of up to 64 KiB goes out with its head in one piece; larger or trickled ones are cut
    // up below.
    if (answer.trickleBytes == 0 && answer.body.size() <= 64 * 1024) {
        if (!sendAll(fd, (head + answer.body).data(), head.size() + answer.body.size())) return false;
        std::lock_guard lock(mutex);
        bytesAnswered += answer.body.size();
        return true;
    }
    if (!sendAll(fd, head.data(), head.size())) return false;
    const std::size_t piece = answer.trickleBytes > 0 ? answer.trickleBytes : 256 * 1024;
    for (std::size_t pos = 0; pos < answer.body.size(); pos += piece) {
        // No pause before the first piece: 10 bytes in pieces of 4 go out as 4, 4 and 2 with two
        // pauses between them.
        if (pos > 0 && answer.trickleBytes > 0 && !pause(answer.trickleInterval, releasesAtStart)) return false;
        const std::size_t n = std::min(piece, answer.body.size() - pos);
        if (!sendAll(fd, answer.body.data() + pos, n)) return false;
        // Taken after the send and let go at the end of each round, because pause locks the same
        // mutex. Counting piece by piece shows how much of the body went out before a client gave
        // up.
        std::lock_guard lock(mutex);
        bytesAnswered += n;
    }
    return true;
}

void AiProviderDouble::State::serve(int fd) {
    // Kept across requests on the connection: bytes that arrive beyond one request are the
    // beginning of the next.
    std::string buffer;
    while (serveOne(fd, buffer)) {}
    std::lock_guard lock(mutex);
    if (openFds.erase(fd)) ::close(fd);
}

bool AiProviderDouble::State::serveOne(int fd, std::string& buffer) {
    std::size_t headerEnd;
    // Headers may arrive in several reads, so the search is repeated after each one.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeaderBytes || !receive(fd, buffer)) return false;
    }
    const std::string requestLine = buffer.substr(0, buffer.find("\r\n"));
    Request r;
    r.headers = parseHeaders(buffer.substr(requestLine.size() + 2, headerEnd - requestLine.size() - 2));
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.find(' ', sp1 + 1);
    r.method = requestLine.substr(0, sp1);
    r.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // The query is cut off so that the endings of the routes below still match.
    r.path = r.path.substr(0, r.path.find('?'));

    // Bodies are read by their announced length alone, so a request that may carry one without
    // stating it is refused and the connection closed.
    if (!r.headers.count("content-length") && r.method != "GET") {
        const std::string refuse = "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(fd, refuse.data(), refuse.size());
        return false;
    }
    const std::size_t length = r.headers.count("content-length") ? std::stoull(r.headers.at("content-length")) : 0;
    while (buffer.size() < headerEnd + 4 + length)
        if (!receive(fd, buffer)) return false;
    const std::string body = buffer.substr(headerEnd + 4, length);
    // Removes exactly this request, with 4 for the blank line after the headers; what follows is
    // left for the next round.
    buffer.erase(0, headerEnd + 4 + length);

    // The search starts behind the leading slash: "/alpha/v1/chat/completions" gives the provider
    // "alpha".
    const auto second = r.path.find('/', 1);
    r.provider = r.path.substr(1, second == std::string::npos ? std::string::npos : second - 1);
    const bool transcriptions = endsWith(r.path, "/audio/transcriptions");
    // Answered without take, so an unknown route is neither recorded nor does it use up a script.
    // The connection stays open for the next request.
    if (r.method != "POST" || (!transcriptions && !endsWith(r.path, "/chat/completions")))
        return respond(fd, Answer::json(404, {{"error", {{"message", "Unknown route " + r.path}}}}));
    r.endpoint = transcriptions ? Endpoint::Transcriptions : Endpoint::ChatCompletions;
    if (lower(r.header("content-type")).rfind("multipart/form-data", 0) == 0) {
        const auto type = headerParams(r.header("content-type"));
        // The body is parsed last, once the type is known to be well formed and to carry a
        // boundary.
        r.multipartRefused = !type || lower(type->at("")) != "multipart/form-data" || !type->count("boundary")
                             || !parseMultipart(body, type->at("boundary"), r);
    }
    // Parsing without exceptions: a form or broken JSON leaves the request's json at its initial
    // value.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_discarded()) r.json = std::move(json);

    const Answer answer = take(std::move(r));
    const bool complete = respond(fd, answer);
    std::lock_guard lock(mutex);
    // Done whether or not the answer went out, so the count matches the one take added.
    --inFlight;
    if (!complete) ++abandoned;
    // False ends the connection, after a planned drop as well as after a failed or interrupted
    // answer.
    return complete && !answer.drop;
}

AiProviderDouble::AiProviderDouble() : _s(std::make_unique<State>()) {
    _s->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, so parallel test runs do not clash; getsockname
    // then tells which it was.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (_s->listenFd < 0 || ::bind(_s->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(_s->listenFd, 64) != 0
        || ::getsockname(_s->listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("AiProviderDouble: cannot listen on 127.0.0.1");
    _s->port = ntohs(address.sin_port);
    // Started last, as the thread uses the listening socket at once. It holds the state's own
    // address, which stays the same while the double lives.
    _s->acceptor = std::thread([s = _s.get()] { s->acceptLoop(); });
}

AiProviderDouble::~AiProviderDouble() {
    {
        std::lock_guard lock(_s->mutex);
        _s->stopping = true;
        // Shutting down wakes a thread blocked in reading or sending; closing is left to serve,
        // which owns the descriptor.
        for (int fd : _s->openFds) ::shutdown(fd, SHUT_RDWR);
    }
    _s->wake.notify_all();
    // Joined before the connections are walked, because the acceptor is the one that adds to that
    // list.
    _s->acceptor.join();
    // No new connection comes now; those running see the shut-down sockets and end.
    for (auto& t : _s->connections) t.join();
    ::close(_s->listenFd);
}

int AiProviderDouble::port() const { return _s->port; }

// The provider is the first part of the path, where serveOne finds it again, so one double can
// serve several providers on one port.
std::string AiProviderDouble::baseUrl(const std::string& provider) const {
    return "http://127.0.0.1:" + std::to_string(_s->port) + "/" + provider + "/v1";
}

void AiProviderDouble::script(const std::string& provider, Endpoint endpoint, std::vector<Answer> answers) {
    std::lock_guard lock(_s->mutex);
    auto& queue = _s->scripts[{provider, endpoint}];
    // Added behind the answers still waiting, so repeated calls extend the script and do not
    // replace it.
    for (auto& a : answers) queue.push_back(std::move(a));
}

void AiProviderDouble::answerForFile(const std::string& provider, const std::string& fileNameEnding, Answer answer) {
    std::lock_guard lock(_s->mutex);
    _s->fileAnswers.emplace_back(provider, fileNameEnding, std::move(answer));
}

void AiProviderDouble::setDefault(const std::string& provider, Endpoint endpoint, Answer answer) {
    std::lock_guard lock(_s->mutex);
    // Replaces an earlier default. Scripted answers still come first for as long as any are left.
    _s->defaults[{provider, endpoint}] = std::move(answer);
}

// A copy made under the lock, so the caller can walk through it while further requests are being
// recorded.
std::vector<AiProviderDouble::Request> AiProviderDouble::requests() const {
    std::lock_guard lock(_s->mutex);
    return _s->requests;
}

std::vector<AiProviderDouble::Request> AiProviderDouble::requests(const std::string& provider,
                                                                  Endpoint endpoint) const {
    std::lock_guard lock(_s->mutex);
    std::vector<Request> out;
    for (const auto& r : _s->requests)
        if (r.provider == provider && r.endpoint == endpoint) out.push_back(r);
    return out;
}

int AiProviderDouble::requestCount() const {
    std::lock_guard lock(_s->mutex);
    return static_cast<int>(_s->requests.size());
}

int AiProviderDouble::inFlight() const {
    std::lock_guard lock(_s->mutex);
    return _s->inFlight;
}

int AiProviderDouble::maxInFlight() const {
    std::lock_guard lock(_s->mutex);
    return _s->maxInFlight;
}

int AiProviderDouble::abandoned() const {
    std::lock_guard lock(_s->mutex);
    return _s->abandoned;
}

std::size_t AiProviderDouble::bytesAnswered() const {
    std::lock_guard lock(_s->mutex);
    return _s->bytesAnswered;
}

// Interrupts delays, holds and trickles in progress: their connections end without a full answer
// and count as abandoned. Answers that begin later are not affected.
void AiProviderDouble::releaseHeld() {
    {
        std::lock_guard lock(_s->mutex);
        ++_s->releases;
    }
    _s->wake.notify_all();
}

void AiProviderDouble::clearRecords() {
    std::lock_guard lock(_s->mutex);
    _s->requests.clear();
    // Set to the requests still running and not to zero, as those already overlap with whatever
    // comes next. When they end, they can still add to the counters cleared here.
    _s->maxInFlight = _s->inFlight;
    _s->abandoned = 0;
    _s->bytesAnswered = 0;
}

// Brings back the built-in answers for later requests. One already being answered holds its own
// copy and carries on.
void AiProviderDouble::clearScripts() {
    std::lock_guard lock(_s->mutex);
    _s->scripts.clear();
    _s->defaults.clear();
    _s->fileAnswers.clear();
}

} // namespace vesk::test
