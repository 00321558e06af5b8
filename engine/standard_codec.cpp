/*
 * Turns EncodableValue trees into bytes and back, and frames method calls and their replies with
 * the same encoding. Writer appends a type tag, then a count or padding where the type needs one,
 * then the payload; Reader walks the same layout and checks each length against the bytes left.
 * The two must change together, since padding is counted from the start of the message on both
 * sides. The codec classes at the end make one Writer or Reader per message and, when decoding,
 * refuse bytes left over after the expected values.
 */
#include "engine/standard_codec.h"

#include <cstring>
#include <type_traits>

namespace vesk::engine {

namespace {

// The first byte of every encoded value. The numbers are the wire format, so changing one breaks
// the exchange with peers that use the old one; a tag not listed here, such as 5, is refused by
// Reader::value.
enum Type : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Deeper nesting than this is refused so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// Builds one message from its first byte. Alignment depends on the length of out, so parts encoded
// by separate Writers cannot simply be joined: their padding would no longer match what Reader
// skips.
class Writer {
public:
    QByteArray out;

    void byte(uint8_t b) { out.append(static_cast<char>(b)); }
    void raw(const void* data, size_t n) { out.append(static_cast<const char*>(data), static_cast<qsizetype>(n)); }
    template <class T>
    void scalar(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        raw(&v, sizeof v); // little-endian host; the codec's byte order
    }
    void align(size_t n) {
        while (static_cast<size_t>(out.size()) % n != 0) byte(0);
    }
    // Counts below 254 take one byte; 254 and 255 announce a 16-bit or a 32-bit count. So 253 is
    // written as FD, 254 as FE FE 00 and 65536 as FF 00 00 01 00.
    void size(size_t n) {
        if (n < 254) {
            byte(static_cast<uint8_t>(n));
        } else if (n <= 0xffff) {
            byte(254);
            scalar(static_cast<uint16_t>(n));
        } else {
            byte(255);
            scalar(static_cast<uint32_t>(n));
        }
    }
    template <class T>
    void typedList(uint8_t type, const std::vector<T>& v) {
        byte(type);
        size(v.size());
        // Padding comes after the count and is written for an empty list too, as Reader expects.
        // An int32 list of one element at the start of a message has its tag at 0, count at 1,
        // padding at 2 and 3, and the element at 4 to 7.
        if (sizeof(T) > 1) align(sizeof(T));
        if (!v.empty()) raw(v.data(), v.size() * sizeof(T));
    }

    // The variant's current type picks the write overload; lists and maps come back here for each
    // element, so nested values share one buffer and one alignment origin.
    void value(const EncodableValue& v) {
        std::visit([this](const auto& x) { write(x); }, v.variant());
    }

private:
    void write(std::monostate) { byte(kNull); }
    void write(bool b) { byte(b ? kTrue : kFalse); }
    void write(int32_t i) {
        byte(kInt32);
        scalar(i);
    }
    void write(int64_t i) {
        byte(kInt64);
        scalar(i);
    }
    void write(double d) {
        byte(kFloat64);
        align(8);
        scalar(d);
    }
    void write(const std::string& s) {
        byte(kString);
        // The count is in bytes, not characters: "é" in UTF-8 counts as 2.
        size(s.size());
        raw(s.data(), s.size());
    }
    void write(const std::vector<uint8_t>& v) { typedList(kUint8List, v); }
    void write(const std::vector<int32_t>& v) { typedList(kInt32List, v); }
    void write(const std::vector<int64_t>& v) { typedList(kInt64List, v); }
    void write(const std::vector<float>& v) { typedList(kFloat32List, v); }
    void write(const std::vector<double>& v) { typedList(kFloat64List, v); }
    void write(const EncodableList& list) {
        byte(kList);
        size(list.size());
        for (const auto& item : list) value(item);
    }
    void write(const EncodableMap& map) {
        byte(kMap);
        size(map.size());
        for (const auto& [k, v] : map) {
            value(k);
            value(v);
        }
    }
};

// Decodes each sequence to its code point, because the bit patterns alone do not rule out every
// invalid form. E2 82 AC gives 0x20AC and passes.
bool validUtf8(const uint8_t* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else return false;
        // Must come before the loop below, which reads up to len - 1 bytes past the lead byte.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Refuses code points written in more bytes than they need: C0 AF decodes to 0x2F, which
        // fits in one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        // Surrogate halves and values past the end of Unicode are not characters, even when their
        // bytes are well formed.
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

// Reads from bytes it does not own, so the buffer must outlive it. _pos never passes _size,
// because each step checks remaining() before it advances; that also keeps the subtraction in
// remaining() from wrapping. After a false result the position is wherever reading stopped, so the
// message should be given up.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}

    [[nodiscard]] size_t remaining() const { return _size - _pos; }
    [[nodiscard]] bool atEnd() const { return _pos == _size; }
    [[nodiscard]] size_t position() const { return _pos; }
    [[nodiscard]] const std::string& error() const { return _error; }

    bool byte(uint8_t& out) {
        if (remaining() < 1) return fail("truncated");
        out = _data[_pos++];
        return true;
    }

    bool value(EncodableValue& out, int depth = 0) {
        // The outermost value has depth 0 and each list or map adds one, so a value inside 256
        // containers is still read and one inside 257 is refused.
        if (depth > kMaxDepth) return fail("nesting too deep");
        uint8_t type;
        if (!byte(type)) return false;
        switch (type) {
        case kNull: out = EncodableValue(); return true;
        case kTrue: out = EncodableValue(true); return true;
        case kFalse: out = EncodableValue(false); return true;
        case kInt32: return scalarValue<int32_t>(out);
        case kInt64: return scalarValue<int64_t>(out);
        case kFloat64:
            if (!align(8)) return false;
            return scalarValue<double>(out);
        case kString: {
            size_t n;
            if (!size(n)) return false;
            if (n > remaining()) return fail("string longer than the message");
            if (!validUtf8(_data + _pos, n)) return fail("string is not UTF-8");
            out = EncodableValue(std::string(reinterpret_cast<const char*>(_data + _pos), n));
            _pos += n;
            return true;
        }
        case kUint8List: return typedList<uint8_t>(out);
        case kInt32List: return typedList<int32_t>(out);
        case kInt64List: return typedList<int64_t>(out);
        case kFloat32List: return typedList<float>(out);
        case kFloat64List: return typedList<double>(out);
        case kList: {
            size_t n;
            if (!size(n)) return false;
            // Every element takes at least one byte, so this bounds the allocation by the input.
            if (n > remaining()) return fail("list longer than the message");
            EncodableList list;
            list.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                EncodableValue item;
                if (!value(item, depth + 1)) return false;
                list.push_back(std::move(item));
            }
            out = EncodableValue(std::move(list));
            return true;
        }
        case kMap: {
            size_t n;
            if (!size(n)) return false;
            // A pair takes at least two bytes, one tag for the key and one for the value; with 10
            // bytes left, a count above 5 cannot be true.
            if (n > remaining() / 2) return fail("map longer than the message");
            EncodableMap map;
            for (size_t i = 0; i < n; ++i) {
                EncodableValue key, item;
                if (!value(key, depth + 1) || !value(item, depth + 1)) return false;
                // When a key occurs twice, the later value replaces the earlier one, so the map
                // may end up smaller than the count.
                map.insert_or_assign(std::move(key), std::move(item));
            }
            out = EncodableValue(std::move(map));
            return true;
        }
        default: return fail("unknown type " + std::to_string(type));
        }
    }

private:
    // Returns false so that callers can fail in one statement. Only the first message is kept,
    // with the offset at which it arose.
    bool fail(std::string what) {
        if (_error.empty()) _error = what + " at offset " + std::to_string(_pos);
        return false;
    }

    // Skips the padding without looking at its bytes. The position is relative to the message, not
    // to the memory address.
    bool align(size_t n) {
        size_t mod = _pos % n;
        if (mod == 0) return true;
        size_t pad = n - mod;
        if (remaining() < pad) return fail("truncated");
        _pos += pad;
        return true;
    }

    template <class T>
    bool scalar(T& out) {
        if (remaining() < sizeof(T)) return fail("truncated");
        // Copied rather than read through a cast pointer, since the buffer's address need not be
        // aligned for T.
        std::memcpy(&out, _data + _pos, sizeof(T));
        _pos += sizeof(T);
        return true;
    }

    template <class T>
    bool scalarValue(EncodableValue& out) {
        T v;
        if (!scalar(v)) return false;
        out = EncodableValue(v);
        return true;
    }

    bool size(size_t& out) {
        uint8_t b;
        if (!byte(b)) return false;
        if (b < 254) {
            out = b;
        } else if (b == 254) {
            uint16_t v;
            if (!scalar(v)) return false;
            out = v;
        } else {
            uint32_t v;
            if (!scalar(v)) return false;
            out = v;
        }
        return true;
    }

    template <class T>
    bool typedList(EncodableValue& out) {
        size_t n;
        if (!size(n)) return false;
        if (sizeof(T) > 1 && !align(sizeof(T))) return false;
        // Dividing the bytes left avoids the overflow that n * sizeof(T) could have, and the check
        // comes before the vector is allocated. With 10 bytes left, at most two int32 elements are
        // accepted.
        if (n > remaining() / sizeof(T)) return fail("typed list longer than the message");
        std::vector<T> v(n);
        if (n) std::memcpy(v.data(), _data + _pos, n * sizeof(T));
        _pos += n * sizeof(T);
        out = EncodableValue(std::move(v));
        return true;
    }

    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
    std::string _error;
};

Reader readerFor(const QByteArray& bytes) {
    return Reader(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

} // namespace

QByteArray StandardMessageCodec::encode(const EncodableValue& value) {
    Writer w;
    w.value(value);
    return w.out;
}

// The bytes must hold exactly one value. On failure the value is reset to null, so a partly read
// or followed-by-garbage message never leaves a usable value beside its error.
DecodeResult StandardMessageCodec::decode(const QByteArray& bytes) {
    DecodeResult result;
    Reader r = readerFor(bytes);
    if (!r.value(result.value)) {
        result.error = r.error();
        result.value = EncodableValue();
        return result;
    }
    if (!r.atEnd()) {
        result.error = "trailing bytes at offset " + std::to_string(r.position());
        result.value = EncodableValue();
        return result;
    }
    result.ok = true;
    return result;
}

MethodResult MethodResult::success(EncodableValue value) {
    MethodResult r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodResult MethodResult::error(std::string code, std::string message, EncodableValue details) {
    MethodResult r;
    r.kind = Kind::Error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

MethodResult MethodResult::notImplemented() { return MethodResult{}; }

// Name and arguments go through one Writer, so padding in the arguments counts the name's bytes.
// For the method "ab" with a double, the name fills offsets 0 to 3, the double's tag is at 4,
// padding at 5 to 7 and the number at 8.
QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    Writer w;
    w.value(EncodableValue(call.method));
    w.value(call.arguments);
    return w.out;
}

// The error pointer may be null, in which case only the empty optional tells of the failure.
std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray& bytes, std::string* error) {
    auto failWith = [error](std::string what) -> std::optional<MethodCall> {
        if (error) *error = std::move(what);
        return std::nullopt;
    };
    Reader r = readerFor(bytes);
    EncodableValue name, args;
    if (!r.value(name) || !r.value(args)) return failWith(r.error());
    if (!name.is<std::string>()) return failWith("method name is not a string");
    if (!r.atEnd()) return failWith("trailing bytes at offset " + std::to_string(r.position()));
    return MethodCall{*name.getIf<std::string>(), std::move(args)};
}

// The leading 0 marks success and shifts the alignment of what follows: a double has its tag at 1,
// padding at 2 to 7 and the number at 8.
QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
    Writer w;
    w.byte(0);
    w.value(value);
    return w.out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const std::string& code, const std::string& message,
                                                    const EncodableValue& details) {
    Writer w;
    w.byte(1);
    w.value(EncodableValue(code));
    w.value(EncodableValue(message));
    w.value(details);
    return w.out;
}

QByteArray StandardMethodCodec::encodeResult(const MethodResult& result) {
    switch (result.kind) {
    case MethodResult::Kind::Success: return encodeSuccessEnvelope(result.value);
    case MethodResult::Kind::Error:
        return encodeErrorEnvelope(result.errorCode, result.errorMessage, result.errorDetails);
    case MethodResult::Kind::NotImplemented: break;
    }
    // An empty reply stands for not implemented. It cannot be confused with the other two kinds,
    // which both begin with a tag byte, and decodeEnvelope reads it back the same way.
    return {};
}

// A reply that cannot be read is returned as an error result with kMalformedReplyCode, so callers
// handle it like an error sent by the other side.
MethodResult StandardMethodCodec::decodeEnvelope(const QByteArray& bytes) {
    if (bytes.isEmpty()) return MethodResult::notImplemented();
    Reader r = readerFor(bytes);
    // An empty text means that the Reader failed and its own message, with the offset, is used.
    auto malformed = [&r](std::string what) {
        return MethodResult::error(kMalformedReplyCode, what.empty() ? r.error() : what);
    };
    uint8_t tag;
    if (!r.byte(tag)) return malformed({});
    if (tag == 0) {
        EncodableValue value;
        if (!r.value(value)) return malformed({});
        if (!r.atEnd()) return malformed("trailing bytes in success envelope");
        return MethodResult::success(std::move(value));
    }
    if (tag != 1) return malformed("unknown envelope tag " + std::to_string(tag));
    EncodableValue code, message, details;
    if (!r.value(code) || !r.value(message) || !r.value(details)) return malformed({});
    // Some senders append a stack trace string; it is accepted and dropped.
    if (!r.atEnd()) {
        EncodableValue trace;
        // The extra value may be null or a string and must be the last thing in the message.
        if (!r.value(trace) || !(trace.isNull() || trace.is<std::string>()) || !r.atEnd())
            return malformed("trailing bytes in error envelope");
    }
    const auto* codeText = code.getIf<std::string>();
    if (!codeText) return malformed("error code is not a string");
    const auto* messageText = message.getIf<std::string>();
    // A null message is accepted and becomes an empty string, whereas the code must be a string.
    if (!messageText && !message.isNull()) return malformed("error message is not a string");
    return MethodResult::error(*codeText, messageText ? *messageText : std::string(), std::move(details));
}

} // namespace vesk::engine
