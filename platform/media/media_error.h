#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace vesk::platform::media {

// Why a media step failed, in words for a log line.
struct MediaError {
    QString message;
};

// How a media step that gives nothing back ended: done, or its error. A failure stays one
// whatever its words, even none.
class [[nodiscard]] MediaStatus {
public:
    MediaStatus() = default;
    MediaStatus(MediaError error) : _error(std::move(error)) {} // NOLINT(google-explicit-constructor)
    [[nodiscard]] static MediaStatus failure(QString message) { return MediaError{std::move(message)}; }

    [[nodiscard]] bool ok() const { return !_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // The error's words; empty when it is done.
    [[nodiscard]] QString message() const { return _error ? _error->message : QString(); }

private:
    std::optional<MediaError> _error;
};

// A value, or why there is none.
template <class T>
class [[nodiscard]] MediaResult {
public:
    MediaResult(T value) : _value(std::move(value)) {}              // NOLINT(google-explicit-constructor)
    MediaResult(MediaError error) : _status(std::move(error)) {}     // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return _status.ok(); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const MediaStatus& status() const { return _status; }
    [[nodiscard]] QString message() const { return _status.message(); }
    // Only when ok().
    [[nodiscard]] T& value() { return *_value; }

private:
    std::optional<T> _value;
    MediaStatus _status;
};

} // namespace vesk::platform::media
