#include "engine/standard_codec.h"

#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::engine;

namespace {

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list) out.append(static_cast<char>(b));
    return out;
}

EncodableMap nestedMap() {
    EncodableMap inner{{EncodableValue("leaf"), EncodableValue(EncodableList{1, int64_t(2), 3.5, nullptr})}};
    return EncodableMap{
        {EncodableValue("name"), EncodableValue("vesk")},
        {EncodableValue("inner"), EncodableValue(inner)},
        {EncodableValue(int32_t(7)), EncodableValue(true)},
        {EncodableValue(), EncodableValue(std::vector<uint8_t>{1, 2, 3})},
    };
}

struct RoundTrip {
    const char* name;
    EncodableValue value;
};

std::vector<RoundTrip> roundTrips() {
    std::vector<RoundTrip> rows = {
        {"null", EncodableValue()},
        {"true", EncodableValue(true)},
        {"false", EncodableValue(false)},
        {"int32", EncodableValue(int32_t(-123456))},
        {"int32 max", EncodableValue(std::numeric_limits<int32_t>::max())},
        {"int64", EncodableValue(int64_t(1) << 40)},
        {"int64 small", EncodableValue(int64_t(5))},
        {"double", EncodableValue(3.25)},
        {"double whole", EncodableValue(5.0)},
        {"double negative zero", EncodableValue(-0.0)},
        {"empty string", EncodableValue("")},
        {"unicode string", EncodableValue("Grüße, 世界 🎤")},
        {"bytes", EncodableValue(std::vector<uint8_t>{0, 255, 7})},
        {"int32 list", EncodableValue(std::vector<int32_t>{-1, 0, 1 << 30})},
        {"int64 list", EncodableValue(std::vector<int64_t>{int64_t(1) << 50, -2})},
        {"float32 list", EncodableValue(std::vector<float>{1.5f, -0.25f})},
        {"float64 list", EncodableValue(std::vector<double>{0.1, 1e300})},
        {"empty list", EncodableValue(EncodableList{})},
        {"mixed list", EncodableValue(EncodableList{EncodableValue(true), EncodableValue(1.5), EncodableValue("x"),
                                                    EncodableValue(std::vector<double>{2.0})})},
        {"empty map", EncodableValue(EncodableMap{})},
        {"nested map", EncodableValue(nestedMap())},
    };
    // Each side of every size-prefix boundary, for every kind that carries a size.
    for (size_t n : {253u, 254u, 65535u, 65536u}) {
        rows.push_back({"string at boundary", EncodableValue(std::string(n, 'a'))});
        rows.push_back({"bytes at boundary", EncodableValue(std::vector<uint8_t>(n, 9))});
        rows.push_back({"int64 list at boundary", EncodableValue(std::vector<int64_t>(n, -3))});
        rows.push_back({"list at boundary", EncodableValue(EncodableList(n, EncodableValue(2.5)))});
        EncodableMap map;
        for (size_t i = 0; i < n; ++i) map[EncodableValue(int32_t(i))] = EncodableValue(int64_t(i));
        rows.push_back({"map at boundary", EncodableValue(map)});
    }
    return rows;
}

} // namespace

TEST(StandardMessageCodec, RoundTripsEveryKind) {
    for (const auto& row : roundTrips()) {
        SCOPED_TRACE(row.name);
        // Behind a one-byte prefix too, so alignment is tested at an odd offset.
        for (const auto& value : {row.value, EncodableValue(EncodableList{EncodableValue(true), row.value})}) {
            DecodeResult decoded = StandardMessageCodec::decode(StandardMessageCodec::encode(value));
            ASSERT_TRUE(decoded.ok) << decoded.error;
            EXPECT_EQ(decoded.value.index(), value.index());
            EXPECT_TRUE(decoded.value == value);
        }
    }
}

TEST(StandardMessageCodec, KeepsIntegersAndDoublesApart) {
    EncodableList numbers{EncodableValue(int32_t(1)), EncodableValue(int64_t(1)), EncodableValue(1.0)};
    DecodeResult decoded = StandardMessageCodec::decode(StandardMessageCodec::encode(EncodableValue(numbers)));
    ASSERT_TRUE(decoded.ok);
    const auto& list = *decoded.value.getIf<EncodableList>();
    EXPECT_TRUE(list[0].is<int32_t>());
    EXPECT_TRUE(list[1].is<int64_t>());
    EXPECT_TRUE(list[2].is<double>());
    EXPECT_FALSE(list[0] == list[1]);
    EXPECT_FALSE(list[1] == list[2]);
}

TEST(StandardMessageCodec, WritesTheStandardBytes) {
    struct Row {
        const char* name;
        EncodableValue value;
        QByteArray expected;
    };
    const Row rows[] = {
        {"null", EncodableValue(), bytes({0})},
        {"int32 LE", EncodableValue(int32_t(0x01020304)), bytes({3, 4, 3, 2, 1})},
        {"int64 LE", EncodableValue(int64_t(-2)), bytes({4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"double aligned to 8", EncodableValue(1.0), bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
        {"string", EncodableValue("hi"), bytes({7, 2, 'h', 'i'})},
        {"int32 list aligned after its size", EncodableValue(std::vector<int32_t>{1}), bytes({9, 1, 0, 0, 1, 0, 0, 0})},
        {"map", EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(true)}}),
         bytes({13, 1, 7, 1, 'a', 1})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StandardMessageCodec::encode(row.value).toHex(), row.expected.toHex());
    }
    // Size prefixes: one byte below 254, then 254 + uint16, then 255 + uint32.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::string(253, 'x'))).left(2).toHex(), "07fd");
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::string(254, 'x'))).left(4).toHex(), "07fefe00");
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::string(65535, 'x'))).left(4).toHex(), "07feffff");
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::string(65536, 'x'))).left(6).toHex(), "07ff00000100");
}

TEST(StandardMessageCodec, RefusesTruncatedInput) {
    const QByteArray full = StandardMessageCodec::encode(EncodableValue(nestedMap()));
    for (qsizetype n = 0; n < full.size(); ++n) {
        DecodeResult decoded = StandardMessageCodec::decode(full.left(n));
        EXPECT_FALSE(decoded.ok) << "prefix of " << n << " bytes";
        EXPECT_FALSE(decoded.error.empty());
    }
}

TEST(StandardMessageCodec, RefusesHostileInput) {
    std::vector<std::pair<const char*, QByteArray>> rows = {
        {"huge string", bytes({7, 255, 0xff, 0xff, 0xff, 0xff, 'a'})},
        {"huge byte list", bytes({8, 255, 0xff, 0xff, 0xff, 0xff, 1, 2})},
        {"huge int64 list", bytes({10, 255, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"huge float32 list", bytes({14, 255, 0xff, 0xff, 0xff, 0xff, 0, 0})},
        {"huge list", bytes({12, 255, 0xff, 0xff, 0xff, 0xff, 0, 0, 0})},
        {"huge map", bytes({13, 255, 0xff, 0xff, 0xff, 0xff, 0, 0, 0})},
        {"size prefix cut", bytes({7, 254, 1})},
        {"unknown type", bytes({5, 0})},
        {"type beyond the table", bytes({200})},
        {"trailing bytes", bytes({0, 0})},
        {"overlong UTF-8", bytes({7, 2, 0xc0, 0xaf})},
        {"lone surrogate", bytes({7, 3, 0xed, 0xa0, 0x80})},
        {"empty", QByteArray()},
    };
    QByteArray deep;
    for (int i = 0; i < 100000; ++i) deep.append(bytes({12, 1}));
    deep.append(bytes({0}));
    rows.push_back({"nesting far too deep", deep});
    for (const auto& [name, input] : rows) {
        SCOPED_TRACE(name);
        DecodeResult decoded = StandardMessageCodec::decode(input);
        EXPECT_FALSE(decoded.ok);
        EXPECT_FALSE(decoded.error.empty());
    }
}

TEST(StandardMethodCodec, MethodCallRoundTrip) {
    EncodableMap args{{EncodableValue("path"), EncodableValue("/tmp/a.m4a")},
                      {EncodableValue("mode"), EncodableValue(2)}};
    QByteArray encoded = StandardMethodCodec::encodeMethodCall({"processDictation", EncodableValue(args)});
    auto call = StandardMethodCodec::decodeMethodCall(encoded);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "processDictation");
    EXPECT_EQ(stringArg(call->arguments, "path"), "/tmp/a.m4a");
    EXPECT_EQ(intArg(call->arguments, "mode"), 2);

    std::string error;
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(bytes({3, 1, 0, 0, 0, 0}), &error)) << "name must be a string";
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(bytes({7, 1, 'a'})));
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(encoded + bytes({0})));
}

TEST(StandardMethodCodec, Envelopes) {
    MethodResult ok =
        StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(2.0)));
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok.value.is<double>());

    MethodResult failed = StandardMethodCodec::decodeEnvelope(
        StandardMethodCodec::encodeErrorEnvelope("FAIL", "it broke", EncodableValue(int32_t(3))));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.errorCode, "FAIL");
    EXPECT_EQ(failed.errorMessage, "it broke");
    EXPECT_TRUE(failed.errorDetails == EncodableValue(int32_t(3)));

    EXPECT_TRUE(StandardMethodCodec::decodeEnvelope(QByteArray()).isNotImplemented());
    EXPECT_TRUE(StandardMethodCodec::encodeResult(MethodResult::notImplemented()).isEmpty());

    // A null message and a trailing stack trace are both accepted.
    MethodResult withTrace = StandardMethodCodec::decodeEnvelope(bytes({1, 7, 1, 'E', 0, 0, 7, 1, 's'}));
    ASSERT_TRUE(withTrace.isError());
    EXPECT_EQ(withTrace.errorCode, "E");
    EXPECT_EQ(withTrace.errorMessage, "");

    for (const QByteArray& bad : {bytes({2}), bytes({0}), bytes({0, 0, 0}), bytes({1, 3, 1, 0, 0, 0, 0, 0}),
                                  bytes({1, 7, 1, 'E', 3, 0, 0, 0, 0, 0})}) {
        MethodResult r = StandardMethodCodec::decodeEnvelope(bad);
        EXPECT_TRUE(r.isError()) << bad.toHex().constData();
        EXPECT_EQ(r.errorCode, kMalformedReplyCode);
    }
}

TEST(EncodableValue, ArgumentHelpers) {
    EncodableValue args(EncodableMap{{EncodableValue("s"), EncodableValue("text")},
                                     {EncodableValue("b"), EncodableValue(true)},
                                     {EncodableValue("i32"), EncodableValue(int32_t(4))},
                                     {EncodableValue("i64"), EncodableValue(int64_t(1) << 40)},
                                     {EncodableValue("d"), EncodableValue(0.5)}});
    EXPECT_EQ(stringArg(args, "s"), "text");
    EXPECT_EQ(boolArg(args, "b"), true);
    EXPECT_EQ(intArg(args, "i32"), 4);
    EXPECT_EQ(intArg(args, "i64"), int64_t(1) << 40);
    EXPECT_EQ(intArg(args, "d"), std::nullopt) << "a double is not an integer";
    EXPECT_EQ(doubleArg(args, "d"), 0.5);
    EXPECT_EQ(doubleArg(args, "i32"), 4.0);
    EXPECT_EQ(stringArg(args, "b"), std::nullopt);
    EXPECT_EQ(stringArg(args, "missing"), std::nullopt);
    EXPECT_EQ(stringArg(EncodableValue("not a map"), "s"), std::nullopt);
    EXPECT_TRUE(EncodableValue(QString("ü")) == EncodableValue("ü"));
    EXPECT_TRUE(EncodableValue(qint64(3)).is<int64_t>());
}

TEST(EncodableValue, OrdersNaNKeysTotally) {
    const double nan = std::nan("");
    EncodableMap map{{EncodableValue(nan), EncodableValue(1)}, {EncodableValue(1.0), EncodableValue(2)}};
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(EncodableValue(1.0) < EncodableValue(nan));
    EXPECT_FALSE(EncodableValue(nan) < EncodableValue(nan));
}
