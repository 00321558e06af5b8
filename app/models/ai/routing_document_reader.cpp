/*
 * Lenient conversions from JSON values and raw text to plain C++ values, plus a line writer.
 * readInteger passes string values to parseDecimal, which first strips them with trim, and trim
 * rests on the UTF-8 helpers in the unnamed namespace. An unusable number ends as the caller's
 * fallback, while readString throws for a value that is neither a string nor null. Nothing here
 * keeps state between calls, so the functions can be used in any order.
 */
#include "app/models/ai/routing_document_reader.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vesk::routing_document {
namespace {

bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000
           || c == 0xFEFF;
}

// Decodes the UTF-8 sequence of `length` bytes at `p`; U+FFFF (not a space) when malformed.
char32_t decode(const unsigned char* p, size_t length) {
    if (length == 1) return p[0] < 0x80 ? p[0] : 0xFFFF;
    // The shifted mask keeps only the lead byte's payload bits. For the bytes C2 A0 it is 0x1F,
    // which leaves 2, and the loop then gives (2 << 6) | 0x20 = 0xA0, a no-break space.
    char32_t c = p[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFF;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return c;
}

// A stray continuation byte or an invalid lead counts as length 1, which decode turns into U+FFFF,
// so trimming stops there instead of cutting into malformed text.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

} // namespace

std::string trim(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end) {
        const size_t length = sequenceLength(bytes[begin]);
        // The length is checked before decoding so that a sequence cut off at the end of the text
        // is not read past its last byte.
        if (begin + length > end || !isSpace(decode(bytes + begin, length))) break;
        begin += length;
    }
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte, then requires the lead to announce
        // exactly the length found. For E3 80 80 start moves back two bytes, length is 3 and the
        // result is U+3000, so all three bytes are dropped.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (bytes[start] & 0xC0) == 0x80) --start;
        const size_t length = end - start;
        if (sequenceLength(bytes[start]) != length || !isSpace(decode(bytes + start, length))) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    const std::string trimmed = trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign, a second sign, an inner space or a decimal point is rejected here, so "+",
    // "--5" and "1.5" give no value.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive one: 9223372036854775808 is
    // accepted only with a minus sign.
    if (error != std::errc() || end != digits.data() + digits.size() || magnitude > max + (negative ? 1 : 0))
        return std::nullopt;
    // 2^63 has no positive 64-bit counterpart to negate, so the minimum is returned directly.
    if (negative)
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t readInteger(const Json* value, std::int64_t fallback) {
    if (value == nullptr) return fallback;
    // This test must come first, because is_number_integer is also true for unsigned values, and
    // one above the signed maximum would then be converted without a range check.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(number)
                   : fallback;
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Truncation turns -2.9 into -2. The range check has to precede the cast, since converting
        // an out-of-range double to an integer is undefined behaviour.
        const double truncated = std::trunc(value->get<double>());
        // 2^63 is exact in a double; anything outside [-2^63, 2^63) has no 64-bit integer.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(truncated) || truncated < -limit || truncated >= limit) return fallback;
        return static_cast<std::int64_t>(truncated);
    }
    if (value->is_string()) return parseDecimal(value->get_ref<const std::string&>()).value_or(fallback);
    return fallback;
}

// The result points into the given object, so it must not be used after that object is changed or
// destroyed. A value that is not an object also gives null.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> readString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string())
        throw TypeError(std::string("\"") + key + "\" must be a string, not " + value->type_name());
    return value->get<std::string>();
}

// Writes by size because a string_view need not end in a zero byte, and flushes so that the line
// appears at once even when output is buffered.
void logLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace vesk::routing_document
