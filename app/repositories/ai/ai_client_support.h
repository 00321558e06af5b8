#pragma once

// Shared by the speech-to-text and formatting clients.

#include "engine/log.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {

class AiProvider;
struct HttpRequest;
struct HttpResponse;

namespace ai_client {

// A provider's answer is read up to these sizes; what lies beyond is not read.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxErrorBodyBytes = 256 * 1024;
// How much of an error body reaches a log line, an analytics property or an error's text.
constexpr qsizetype kBodyExcerptChars = 300;

using Json = nlohmann::ordered_json;

// A POST to a provider with its bearer key, the deadline and the answer's bounds; the caller adds the body.
[[nodiscard]] HttpRequest providerPost(const std::string& url, const QString& key, std::chrono::milliseconds timeout);

// The body as text, cut to kBodyExcerptChars with "…" when there was more.
[[nodiscard]] QString bodyExcerpt(const HttpResponse& response);
using engine::errorText;
[[nodiscard]] std::runtime_error failure(const QString& text);
[[nodiscard]] inline std::string str(const QString& s) { return s.toStdString(); }
// Sends the analytics event without waiting; it never fails the caller.
void track(const char* event, nlohmann::ordered_json properties);
// The clients' lines name their provider themselves.
inline constexpr engine::LogArea log = engine::LogArea::plain();

// "trying <next id>", or "chain exhausted" after the last provider.
[[nodiscard]] QString nextInChain(const std::vector<AiProvider>& chain, std::size_t index);
// The chain's ids joined with ",".
[[nodiscard]] std::string chainIds(const std::vector<AiProvider>& chain);
// The provider at index (after the first) succeeded where the one before it failed.
void trackFailover(const char* event, const std::vector<AiProvider>& chain, std::size_t index);

} // namespace ai_client
} // namespace vesk
