/*
 * Starts the one service process that the tests of a binary share, and gives them a request helper
 * and a reader for link parameters. The process is made on first use and then kept, and its
 * anonymous key goes into what Api::call sends. A new user takes the whole path: sign-up, the mail
 * the service sends, the link in it, then a password sign-in.
 */
#include "backend_test_support.h"

#include <cstdio>
#include <fstream>

namespace vesk::backend::test {

testing::BackendProcess& service() {
    // The lambda runs on the first call alone. cluster() relies on this: it calls here first, so
    // the shared environment gets these options before it is asked for without any.
    static testing::BackendProcess& s = []() -> testing::BackendProcess& {
        const std::string routing = "/tmp/vesk-test-routing-" + std::to_string(::getpid()) + ".json";
        // The temporary stream closes at the end of this statement, so the document is complete on
        // disk before the process starts.
        std::ofstream(routing) << R"({"version": 7, "providers": [{"id": "groq_whisper", "role": "transcription",
      "base_url": "http://127.0.0.1:9/openai/v1", "model": "whisper-large-v3-turbo", "key_name": "groq_api_key"}],
      "defaults": {"default_transcription_provider_id": "groq_whisper"}})";
        testing::BackendOptions options;
        options.args = {"--ai-routing", routing, "--rate-limit", "100000"};
        options.env = {{"VESK_AI_KEY_GROQ_API_KEY", "gsk-test-key"},
                       {"VESK_AI_KEY_MISTRAL_API_KEY", "mistral-test-key"}};
        auto& backend = BackendEnvironment::shared(options).backend();
        std::remove(routing.c_str()); // read once at start
        return backend;
    }();
    return s;
}

std::string urlParam(const std::string& url, const std::string& name) {
    for (char sep : {'?', '#', '&'}) {
        // The separator is part of the needle, so code is not found inside error_code: in
        // "/cb?error_code=1&code=a%20b" only the '&' pass matches, and the result is "a b".
        const std::string needle = std::string(1, sep) + name + "=";
        auto pos = url.find(needle);
        if (pos == std::string::npos) continue;
        pos += needle.size();
        const auto end = url.find_first_of("&#", pos);
        const std::string raw = url.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size()) {
                out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += raw[i] == '+' ? ' ' : raw[i];
            }
        }
        return out;
    }
    return "";
}

HttpResult Api::call(const std::string& method, const std::string& path, const json& body, const std::string& token,
                     testing::Headers extra) {
    extra.emplace_back("apikey", service().anonKey());
    extra.emplace_back("Authorization", "Bearer " + (token.empty() ? service().anonKey() : token));
    return _http.send(method, path, body.is_null() ? "" : body.dump(), extra);
}

json Api::newUser(const std::string& tag, const std::string& password) {
    const std::string email = uniqueEmail(tag);
    auto r = call("POST", "/auth/v1/signup",
                  {{"email", email}, {"password", password}, {"data", {{"name", tag}, {"platform", "macos"}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    const auto mail = service().lastMailTo(email);
    EXPECT_TRUE(mail.has_value());
    const std::string link = testing::firstLink(mail.value_or(""));
    // Only the path is kept, because the client already holds the service's base URL.
    const auto path = link.substr(link.find("/auth/v1/"));
    r = _http.get(path);
    EXPECT_TRUE(r.status == 200 || r.status == 302) << r.body;
    r = call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}});
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r);
}

} // namespace vesk::backend::test
