#pragma once

// An OpenAI-compatible AI provider on 127.0.0.1 for tests and benchmarks; no Qt, so any test
// (or a whole-process one) can use it.
//
//   AiProviderDouble ai;
//   ai.baseUrl("groq");                           // http://127.0.0.1:<port>/groq/v1
//   ai.script("groq", Endpoint::Transcriptions, {Answer::json(401, {}), Answer::transcript("hi")});
//   ai.requests("groq", Endpoint::Transcriptions) // what arrived: headers, form fields, files, JSON
//
// Each provider (the first path segment) answers POST <base>/audio/transcriptions (multipart)
// and POST <base>/chat/completions (JSON). Answers are taken from the route's script, one per
// call; once it is used up, the route's default answers.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

class AiProviderDouble {
public:
    enum class Endpoint { Transcriptions, ChatCompletions };

    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        // Real time before the answer starts.
        std::chrono::milliseconds delay{0};
        // No answer at all: the request is held until the client goes away or releaseHeld().
        bool never = false;
        // The connection is closed without an answer.
        bool drop = false;
        // When set, the body goes out this many bytes at a time with the interval between.
        std::size_t trickleBytes = 0;
        std::chrono::milliseconds trickleInterval{0};

        static Answer json(int status, const nlohmann::json& body);
        static Answer text(int status, std::string body, std::string contentType = "text/plain");
        // 200 {"text": text}
        static Answer transcript(const std::string& text);
        // 200 with one choice holding the content (null when none) and the finish reason.
        static Answer completion(const nlohmann::json& content, const std::string& finishReason = "stop");
        static Answer hang();
        static Answer dropped();
    };

    struct FilePart {
        std::string name;
        std::string fileName;
        std::string contentType;
        std::string content;
    };

    struct Request {
        std::string provider;
        Endpoint endpoint = Endpoint::Transcriptions;
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;              // names in lower case
        std::vector<std::pair<std::string, std::string>> fields; // multipart text fields, in order
        std::vector<FilePart> files;
        nlohmann::json json; // the body when it is JSON, else null
        // A multipart body whose headers or framing break the grammar: answered 400.
        bool multipartRefused = false;

        // Empty when absent.
        [[nodiscard]] std::string header(const std::string& lowerCaseName) const;
        [[nodiscard]] std::string field(const std::string& name) const;
    };

    AiProviderDouble();
    ~AiProviderDouble();
    AiProviderDouble(const AiProviderDouble&) = delete;
    AiProviderDouble& operator=(const AiProviderDouble&) = delete;

    [[nodiscard]] int port() const;
    // "http://127.0.0.1:<port>/<provider>/v1"
    [[nodiscard]] std::string baseUrl(const std::string& provider) const;

    // Answers for the route's next calls, in order, after those still queued.
    void script(const std::string& provider, Endpoint endpoint, std::vector<Answer> answers);
    // The route's answer once its script is used up. Until set: transcriptions answer
    // {"text": "hello world"}, chat completions answer the user message's text with the
    // <transcription> tags taken off.
    void setDefault(const std::string& provider, Endpoint endpoint, Answer answer);

    // A transcription request whose uploaded file's name ends with `fileNameEnding` gets
    // this answer every time, ahead of the route's script (for one chunk of many in flight).
    void answerForFile(const std::string& provider, const std::string& fileNameEnding, Answer answer);

    // Every request received, in arrival order (or those of one route).
    [[nodiscard]] std::vector<Request> requests() const;
    [[nodiscard]] std::vector<Request> requests(const std::string& provider, Endpoint endpoint) const;
    [[nodiscard]] int requestCount() const;
    // Requests received and not yet answered in full, closed or held; and the most at once.
    [[nodiscard]] int inFlight() const;
    [[nodiscard]] int maxInFlight() const;
    // Requests whose client went away before the answer was complete.
    [[nodiscard]] int abandoned() const;
    // Body bytes of answers written so far.
    [[nodiscard]] std::size_t bytesAnswered() const;

    // Held requests end, without an answer.
    void releaseHeld();
    // Forgets the recorded requests and counters; scripts stay.
    void clearRecords();
    // Forgets the scripts and defaults.
    void clearScripts();

private:
    struct State;
    std::unique_ptr<State> _s;
};

} // namespace vesk::test
