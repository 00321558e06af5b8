#pragma once

// Shared by the speech-to-text and formatting clients.

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <exception>

namespace vesk {

struct HttpResponse;

namespace ai_client {

// A provider's answer is read up to these sizes; what lies beyond is not read.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxErrorBodyBytes = 256 * 1024;
// How much of an error body reaches a log line, an analytics property or an error's text.
constexpr qsizetype kBodyExcerptChars = 300;

// The body as text, cut to kBodyExcerptChars with "…" when there was more.
[[nodiscard]] QString bodyExcerpt(const HttpResponse& response);
[[nodiscard]] QString errorText(const std::exception& e);
// Sends the analytics event without waiting; it never fails the caller.
void track(const char* event, nlohmann::ordered_json properties);
void log(const QString& line);

} // namespace ai_client
} // namespace vesk
