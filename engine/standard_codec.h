#pragma once

#include "engine/encodable_value.h"

#include <QByteArray>

#include <optional>
#include <string>

namespace vesk::engine {

struct DecodeResult {
    bool ok = false;
    EncodableValue value;
    std::string error;
    explicit operator bool() const { return ok; }
};

// The standard binary message codec of platform channels: a type byte, then the payload;
// sizes < 254 in one byte, 254 + uint16 or 255 + uint32 otherwise; little-endian; float64
// values and typed lists aligned to their element size from the start of the message.
class StandardMessageCodec {
public:
    [[nodiscard]] static QByteArray encode(const EncodableValue& value);
    // Never crashes on bad bytes; never allocates more than the input can hold.
    [[nodiscard]] static DecodeResult decode(const QByteArray& bytes);
};

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    EncodableValue value;
    std::string errorCode;
    std::string errorMessage;
    EncodableValue errorDetails;

    [[nodiscard]] static MethodResult success(EncodableValue value = {});
    [[nodiscard]] static MethodResult error(std::string code, std::string message, EncodableValue details = {});
    [[nodiscard]] static MethodResult notImplemented();
    [[nodiscard]] bool ok() const { return kind == Kind::Success; }
    [[nodiscard]] bool isError() const { return kind == Kind::Error; }
    [[nodiscard]] bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

// The error code a caller sees when an answer's bytes could not be decoded.
inline constexpr const char* kMalformedReplyCode = "MALFORMED_REPLY";

// Method call = name string, then the arguments. Success envelope = 0, value; error
// envelope = 1, code, message, details. An empty reply means not implemented.
class StandardMethodCodec {
public:
    [[nodiscard]] static QByteArray encodeMethodCall(const MethodCall& call);
    [[nodiscard]] static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes,
                                                                    std::string* error = nullptr);
    [[nodiscard]] static QByteArray encodeSuccessEnvelope(const EncodableValue& value = {});
    [[nodiscard]] static QByteArray encodeErrorEnvelope(const std::string& code, const std::string& message,
                                                        const EncodableValue& details = {});
    // Success, error, or not-implemented for an empty reply; undecodable bytes give an error
    // with kMalformedReplyCode.
    [[nodiscard]] static MethodResult decodeEnvelope(const QByteArray& bytes);
    // The envelope for any result; not-implemented is the empty reply.
    [[nodiscard]] static QByteArray encodeResult(const MethodResult& result);
};

} // namespace vesk::engine
