/*
 * Pins how a JSON routing document becomes a list of providers and two ordered chains, and how it
 * is written back. Most tests build the text from small fragments with provider and document, then
 * call parse, which passes the JSON and an app version to tryParse. An empty result means the
 * document is unusable; otherwise getters, chains, URLs and encoded text are compared with exact
 * values. Other tests cover URL rules, version comparison, the built-in default and the example
 * files, which are found through VESK_SOURCE_DIR.
 */
#include "app/models/ai/ai_access_blocked_exception.h"
#include "app/models/ai/ai_config_bundle.h"
#include "app/models/ai/ai_provider.h"
#include "app/models/ai/ai_routing_config.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Json::parse throws on malformed text, so the cases hold valid JSON and an empty result speaks
// only of the content. The default version 1.4.2 is high enough for the "1.2" minimum used in the
// round trip.
std::optional<AiRoutingConfig> parse(const std::string& text, const char* appVersion = "1.4.2") {
    return AiRoutingConfig::tryParse(Json::parse(text), appVersion);
}

// Keeps the order of the list, so one comparison checks both which providers are present and how
// they are ranked.
std::vector<std::string> ids(const std::vector<AiProvider>& providers) {
    std::vector<std::string> result;
    for (const AiProvider& p : providers) result.push_back(p.id());
    return result;
}

// One usable provider, with `extra` members merged in (they override).
std::string provider(const std::string& extra = "") {
    // The closing brace is left off so that more members can follow. A key given again in `extra`
    // comes later in the text and replaces the first value, which is how a case changes the id but
    // keeps the URL and model.
    std::string text = R"({"id": "a", "base_url": "https://h.example/v1", "model": "m")";
    return extra.empty() ? text + "}" : text + ", " + extra + "}";
}

// `rest` holds further top-level members without braces, such as "defaults" or "version", and
// follows the provider array.
std::string document(const std::string& providers, const std::string& rest = "") {
    return R"({"providers": [)" + providers + "]" + (rest.empty() ? "" : ", " + rest) + "}";
}

// One document, the app version it is read with, and the checks to run on the result.
struct ParseCase {
    const char* name;
    std::string text;
    const char* appVersion;
    std::function<void(const AiRoutingConfig&)> check; // empty: the document must be unusable
};

// A document is unusable when it is not an object, has no provider array or keeps no provider
// after the filters. One bad element alone costs just that element. Minimum versions compare part
// by part as numbers: app 1.9.3 is below 1.10 because 9 is less than 10, so that provider drops
// out and "b" remains.
TEST(AiRoutingConfigParse, Table) {
    const std::vector<ParseCase> cases = {
        {"not an object", "[]", "1.0", {}},
        {"no provider array", R"({"providers": {}})", "1.0", {}},
        {"providers absent", R"({"defaults": {}})", "1.0", {}},
        {"every element dropped",
         document(R"(5, "x", null, {"id": " ", "base_url": "https://h", "model": "m"},
                                            {"id": "a", "model": "m"}, {"id": "a", "base_url": "https://h"})"),
         "1.0",
         {}},
        {"only provider needs a newer app", document(provider(R"("min_app_version": "2.0")")), "1.9.3", {}},
        {"app version equal to the minimum", document(provider(R"("min_app_version": " 2.0 ")")), "2.0",
         [](const AiRoutingConfig& c) { EXPECT_EQ(c.providers().size(), 1u); }},
        {"app version above the minimum", document(provider(R"("min_app_version": "2.0")")), "2.0.1",
         [](const AiRoutingConfig& c) { EXPECT_EQ(c.providers().size(), 1u); }},
        {"minimum drops one of two",
         document(provider(R"("min_app_version": "1.10")") + "," + provider(R"("id": "b")")), "1.9.3",
         [](const AiRoutingConfig& c) { EXPECT_EQ(ids(c.providers()), std::vector<std::string>{"b"}); }},
        {"unusable elements dropped, the rest trimmed and defaulted",
         document(
             R"("x", {"id": "z", "model": "m"}, {"id": " b ", "base_url": " https://h/v1 ", "model": " m ", "name": "  "})"),
         "1.0",
         [](const AiRoutingConfig& c) {
             // Stops here on a wrong count, since the reference below would otherwise index a
             // missing element.
             ASSERT_EQ(c.providers().size(), 1u);
             const AiProvider& p = c.providers()[0];
             EXPECT_EQ(p.id(), "b");
             // The given name is two blanks, which trims to nothing, so the id stands in for it.
             EXPECT_EQ(p.name(), "b");
             EXPECT_EQ(p.role(), "formatting");
             EXPECT_EQ(p.baseUrl(), "https://h/v1");
             EXPECT_EQ(p.model(), "m");
             EXPECT_EQ(p.keyName(), "");
             EXPECT_TRUE(p.enabled());
             EXPECT_FALSE(p.minAppVersion());
             EXPECT_TRUE(p.params().is_object() && p.params().empty());
             // The document has neither a version nor defaults, so these three are the fallback
             // values.
             EXPECT_EQ(c.version(), 1);
             EXPECT_EQ(c.maxInputTokens(), 6000);
             EXPECT_EQ(c.reasoningReserve(), 800);
         }},
        {"unicode blanks and a byte order mark are trimmed",
         document(provider("\"id\": \"\\u00a0\\ufeffa\\u2003\", \"key_name\": \"\\u3000k\"")), "1.0",
         [](const AiRoutingConfig& c) {
             // The doubled backslashes leave the escapes to the JSON parser, which turns them into
             // a no-break space, a byte order mark and an em space around the id. Trimming only
             // ASCII blanks would leave them in and break lookups by id.
             EXPECT_EQ(c.providers()[0].id(), "a");
             EXPECT_EQ(c.providers()[0].keyName(), "k");
         }},
        {"null strings count as absent", document(provider(R"("name": null, "role": null, "min_app_version": null)")),
         "1.0",
         [](const AiRoutingConfig& c) {
             // Null takes the same path as a missing member: the name falls back to the id and the
             // role to "formatting". A number in the same place would make the whole document
             // unusable.
             EXPECT_EQ(c.providers()[0].name(), "a");
             EXPECT_EQ(c.providers()[0].role(), "formatting");
             EXPECT_FALSE(c.providers()[0].minAppVersion());
         }},
        {"other roles are kept",
         document(provider(R"("role": " summary ")") + "," + provider(R"("id": "t", "role": " transcription ")")),
         "1.0",
         [](const AiRoutingConfig& c) {
             EXPECT_EQ(c.providers()[0].role(), "summary");
             EXPECT_TRUE(c.providers()[1].isTranscription());
             // Both providers are enabled, yet neither has the formatting role, and the fallback
             // to enabled providers does not cross roles.
             EXPECT_TRUE(c.formattingChain().empty());
         }},
        {"enabled only as a boolean",
         document(provider(R"("enabled": "false")") + "," + provider(R"("id": "b", "enabled": false)")), "1.0",
         [](const AiRoutingConfig& c) {
             // The text "false" is not a boolean, so the default of true stands. The second
             // provider is disabled by a real false and still stays in the list.
             EXPECT_TRUE(c.providers()[0].enabled());
             EXPECT_FALSE(c.providers()[1].enabled());
         }},
        {"params and defaults of the wrong type are empty",
         document(provider(R"("params": [1, 2])"), R"("defaults": "x", "version": true)"), "1.0",
         [](const AiRoutingConfig& c) {
             // Wrong types for these members are forgiven, unlike those of string members: the
             // array and the text read as empty objects, and a version of true gives the fallback
             // 1.
             EXPECT_TRUE(c.providers()[0].params().empty());
             EXPECT_EQ(c.defaultFormattingProviderId(), "");
             EXPECT_TRUE(c.formattingFallbackIds().empty());
             EXPECT_EQ(c.version(), 1);
         }},
        {"unknown keys are ignored", document(provider(R"("colour": 5)"), R"("extra": {"name": 5})"), "1.0",
         [](const AiRoutingConfig& c) { EXPECT_EQ(c.providers().size(), 1u); }},
    };
    for (const ParseCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto config = parse(test.text, test.appVersion);
        // Whether a check is present doubles as the expected outcome. Because this assertion ends
        // the test on a mismatch, the result can be dereferenced below whenever there is a check
        // to run.
        ASSERT_EQ(config.has_value(), static_cast<bool>(test.check));
        if (test.check) test.check(*config);
    }
}

// A string member of another type is not skipped or defaulted but rejects the document, even when
// other providers in it are usable. Each entry puts the wrong type in a different member or
// position.
TEST(AiRoutingConfigParse, WrongTypeOfAStringMakesTheDocumentUnusable) {
    const std::vector<std::string> documents = {
        document(provider(R"("name": 5)")),
        document(provider(R"("id": 5)")),
        document(provider(R"("role": ["formatting"])")),
        document(provider(R"("base_url": true)")),
        document(provider(R"("model": {})")),
        document(provider(R"("key_name": 1)")),
        document(provider(R"("min_app_version": 2)")),
        // A type error counts even in an element that would have been dropped.
        document(provider() + R"(, {"name": 5})"),
        document(provider(), R"("defaults": {"default_formatting_provider_id": 3})"),
        document(provider(), R"("defaults": {"default_transcription_provider_id": false})"),
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
    // Capturing starts after the loop, so the text compared below comes from this one parse and
    // not from the documents above. The message names the offending key and the type found.
    LogCapture logs;
    EXPECT_FALSE(parse(document(provider(R"("name": 5)"))));
    EXPECT_EQ(logs.take(),
              "AiRoutingConfig: unparseable document (\"name\" must be a string, not number) — ignoring.\n");
}

// The same value is placed in three members with different fallbacks: version, max_input_tokens
// and reasoning_reserve. That shows they share one set of number rules.
TEST(AiRoutingConfigParse, IntegersAsNumbersOrText) {
    struct Case {
        const char* value;
        // 6000 doubles as the mark for "not usable", and the checks below translate it into each
        // member's own fallback. A case that really parses to 6000 would therefore be expected
        // wrongly for the other two members.
        std::int64_t expected; // with a fallback of 6000
    };
    // Numbers with a fraction are cut towards zero, so -4000.9 gives -4000, but text must be a
    // whole decimal integer, so "4000.5" falls back. A sign and outer blanks are accepted in text.
    // Values outside the signed 64-bit range fall back too: 9223372036854775808 is one too many,
    // while -9223372036854775808 is the lowest that fits.
    const std::vector<Case> cases = {
        {"4000", 4000},
        {"\"4000\"", 4000},
        {"4000.9", 4000},
        {"-4000.9", -4000},
        {"\"many\"", 6000},
        {"\" +4000 \"", 4000},
        {"\"4000.5\"", 6000},
        {"\"0x10\"", 6000},
        {"\"\"", 6000},
        {"true", 6000},
        {"null", 6000},
        {"[4000]", 6000},
        {"1e300", 6000},
        {"18446744073709551615", 6000},
        {"\"9223372036854775808\"", 6000},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.value);
        // The value goes in as raw JSON, so the quotes written in the table decide whether it
        // arrives as text or as a number.
        const auto config = parse(document(provider(), std::string(R"("version": )") + test.value
                                                           + R"(, "defaults": {"max_input_tokens": )" + test.value
                                                           + R"(, "reasoning_reserve": )" + test.value + "}"));
        ASSERT_TRUE(config);
        EXPECT_EQ(config->maxInputTokens(), test.expected);
        EXPECT_EQ(config->reasoningReserve(), test.expected == 6000 ? 800 : test.expected);
        EXPECT_EQ(config->version(), test.expected == 6000 ? 1 : test.expected);
    }
}

// Encoding keeps providers that no chain would use: a disabled one, one with an unknown role and
// one with a plain http address. Reading a document and writing it back must not lose them.
TEST(AiRoutingConfigEncode, RoundTripKeepsOrderNumberTypesAndEveryProvider) {
    const std::string text = document(
        provider(R"("id": " f ", "key_name": "k", "min_app_version": "1.2",
                    "params": {"zeta": 0, "alpha": 0.1, "one": 1.0, "text": "0", "flag": true, "nested": {"b": [1, 2.5], "a": null}})")
            + "," + provider(R"("id": "off", "role": "transcription", "enabled": false)") + ","
            + provider(R"("id": "odd", "role": "summary")") + ","
            + provider(R"("id": "plain", "base_url": "http://provider.example/v1")"),
        R"("version": "3", "defaults": {"default_formatting_provider_id": " f ", "formatting_fallback_ids": ["plain", 7, ""],
              "transcription_fallback_ids": ["off"], "max_input_tokens": 4000.9})");
    const auto config = parse(text);
    ASSERT_TRUE(config);
    const std::string encoded = config->encode();
    // The encoded text is read again and encoded again. Equal objects show that nothing was lost,
    // and equal text shows that the output is stable after the first normalisation.
    const auto again = AiRoutingConfig::tryParse(Json::parse(encoded), "1.4.2");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *config);
    EXPECT_EQ(again->encode(), encoded); // also tells 1.0 from 1 and 0 from "0"
    EXPECT_EQ(again->providers().size(), 4u);

    const Json json = Json::parse(encoded);
    // The version was given as the text "3" and is written as a number.
    EXPECT_EQ(json["version"], 3);
    // Members keep the order of the input, with "zeta" before "alpha". The test parses with
    // ordered_json, since the plain json type would sort the keys and hide a change of order.
    EXPECT_EQ(json["providers"][0]["params"].dump(),
              R"({"zeta":0,"alpha":0.1,"one":1.0,"text":"0","flag":true,"nested":{"b":[1,2.5],"a":null}})");
    // Defaults are written out in full, here the name taken from the id and an empty key name, but
    // an absent minimum version and empty params are left out.
    EXPECT_EQ(
        json["providers"][1].dump(),
        R"({"id":"off","name":"off","role":"transcription","base_url":"https://h.example/v1","model":"m","key_name":"","enabled":false})");
    // The output holds the cleaned values. The fallback list ["plain", 7, ""] loses its number and
    // its empty text, 4000.9 becomes 4000, the missing transcription default becomes an empty
    // string and the missing reserve becomes 800.
    EXPECT_EQ(json["defaults"].dump(), R"({"default_formatting_provider_id":"f","formatting_fallback_ids":["plain"],)"
                                       R"("default_transcription_provider_id":"","transcription_fallback_ids":["off"],)"
                                       R"("max_input_tokens":4000,"reasoning_reserve":800})");
    std::vector<std::string> topKeys;
    for (const auto& [key, value] : json.items()) topKeys.push_back(key);
    EXPECT_EQ(topKeys, (std::vector<std::string>{"version", "providers", "defaults"}));
}

// `defaults` holds the inside of the "defaults" object without its braces. The two lists are the
// ids expected in each chain, in order.
struct ChainCase {
    const char* name;
    std::string providers;
    std::string defaults;
    std::vector<std::string> formatting;
    std::vector<std::string> transcription;
};

// f1 to f3 name no role and so count as formatting providers, with f2 disabled. t1 and t2 serve
// transcription, and x has a role that belongs to neither chain.
const std::string kMixed = provider(R"("id": "f1")") + "," + provider(R"("id": "f2", "enabled": false)") + ","
                           + provider(R"("id": "f3")") + "," + provider(R"("id": "t1", "role": "transcription")") + ","
                           + provider(R"("id": "t2", "role": "transcription")") + ","
                           + provider(R"("id": "x", "role": "summary")");

// A chain starts with the default id, then takes the fallback ids in order, keeping only enabled
// providers of the role with an acceptable base URL. If none is left, it takes the qualifying
// providers of that role in document order. With default f2 and fallbacks t1, nope and x, f2 is
// disabled, t1 and x have other roles and nope is unknown, so the formatting chain becomes f1, f3.
TEST(AiRoutingConfigChain, Table) {
    const std::vector<ChainCase> cases = {
        {"default and fallbacks in order",
         kMixed,
         R"("default_formatting_provider_id": "f3", "formatting_fallback_ids": ["f1"],
            "default_transcription_provider_id": "t2", "transcription_fallback_ids": ["t1"])",
         {"f3", "f1"},
         {"t2", "t1"}},
        {"disabled default is skipped for the fallbacks",
         kMixed,
         R"("default_formatting_provider_id": "f2", "formatting_fallback_ids": ["f3"])",
         {"f3"},
         {"t1", "t2"}},
        {"nothing qualifying gives every enabled provider of the role",
         kMixed,
         R"("default_formatting_provider_id": "f2", "formatting_fallback_ids": ["t1", "nope", "x"],
            "default_transcription_provider_id": "f1")",
         {"f1", "f3"},
         {"t1", "t2"}},
        {"repeated and blank ids add a provider once",
         kMixed,
         R"("default_formatting_provider_id": "  ", "formatting_fallback_ids": ["f3", " f3 ", 5, "", "f1", "f3"])",
         {"f3", "f1"},
         {"t1", "t2"}},
        {"no enabled provider of a role gives an empty chain",
         provider(R"("id": "f", "enabled": false)") + ","
             + provider(R"("id": "t", "role": "transcription", "enabled": false)"),
         R"("default_formatting_provider_id": "f")",
         {},
         {}},
        {"the first qualifying provider of a repeated id is taken",
         provider(R"("id": "a", "enabled": false)") + "," + provider(R"("id": "a", "role": "transcription")") + ","
             + provider(R"("id": "a", "model": "second")"),
         R"("default_formatting_provider_id": "a", "default_transcription_provider_id": "a")",
         {"a"},
         {"a"}},
        {"a base URL that would expose the key is never in a chain",
         provider(R"("id": "plain", "base_url": "http://provider.example/v1")") + "," + provider(R"("id": "f")") + ","
             + provider(R"("id": "local", "base_url": "http://127.0.0.1:8089/v1")") + ","
             + provider(R"("id": "t", "role": "transcription", "base_url": "http://provider.example/v1")"),
         R"("default_formatting_provider_id": "plain", "formatting_fallback_ids": ["local"],
            "default_transcription_provider_id": "t")",
         {"local"},
         {}},
    };
    for (const ChainCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto config = parse(document(test.providers, R"("defaults": {)" + test.defaults + "}"));
        ASSERT_TRUE(config);
        EXPECT_EQ(ids(config->formattingChain()), test.formatting);
        EXPECT_EQ(ids(config->transcriptionChain()), test.transcription);
    }
    // The stored list is trimmed and loses the number and the empty text, but keeps repeats: both
    // "a" and " a " stay. Dropping duplicates happens when a chain is built, as the repeated ids
    // in the table show.
    const auto repeated = parse(document(kMixed, R"("defaults": {"formatting_fallback_ids": ["a", " a ", 5, ""]})"));
    EXPECT_EQ(repeated->formattingFallbackIds(), (std::vector<std::string>{"a", "a"}));
    // Both entries have the id "a", so a comparison of ids cannot tell them apart. The model shows
    // that the disabled first entry was passed over for the second.
    const auto twin = parse(document(provider(R"("enabled": false)") + "," + provider(R"("model": "second")"),
                                     R"("defaults": {"default_formatting_provider_id": "a"})"));
    EXPECT_EQ(twin->formattingChain().at(0).model(), "second");
}

TEST(AiProviderBaseUrl, OnlyHttpsOrLoopbackHttpIsSafe) {
    const std::vector<std::string> safe = {
        "https://api.groq.com/openai/v1", "HTTPS://Example.com",   "https://h:8443",   "http://127.0.0.1:8080/v1",
        "http://127.255.0.1/v1",          "http://localhost:9/v1", "http://LOCALHOST", "http://[::1]:8080/v1",
    };
    // The host has to be loopback as a whole and in its plain form. A loopback name that is only a
    // prefix of a longer host or stands before an "@" does not count. Shortened, zero-padded,
    // out-of-range and percent-encoded forms are refused, as are an empty port, a port with
    // letters and an https address without a host.
    const std::vector<std::string> unsafe = {
        "http://api.groq.com/openai/v1",
        "ftp://127.0.0.1/",
        "api.groq.com/v1",
        "https://",
        "https:///v1",
        "javascript:alert(1)",
        "http://127.0.0.1.evil.example/",
        "http://localhost.evil.example/",
        "http://127.0.0.1@evil.example/",
        "http://user@127.0.0.1/",
        "http://127.0.0.1\\@evil.example/",
        "http://0127.0.0.1/",
        "http://127.1/",
        "http://127.0.0.256/",
        "http://128.0.0.1/",
        "http://127.0.0.1:80x/",
        "http://localhost:/",
        "http://[::2]/",
        "http://[::1]evil/",
        "http:// 127.0.0.1/",
        "http://%6c%6fcalhost/",
    };
    for (const std::string& url : safe) EXPECT_TRUE(AiProvider::isSafeBaseUrl(url)) << url;
    for (const std::string& url : unsafe) EXPECT_FALSE(AiProvider::isSafeBaseUrl(url)) << url;
}

// Four providers differ only in what each check needs: a trailing slash, none, one parameter and
// several parameters.
TEST(AiProviderDerived, UrlsAndTranscriptionFields) {
    const auto config = parse(document(
        provider(R"("base_url": "https://h/v1/")") + "," + provider(R"("id": "b", "base_url": "https://h/v1")") + ","
        + provider(R"("id": "c", "params": {"temperature": 0})") + ","
        + provider(
            R"("id": "d", "params": {"temperature": 0.1, "timestamps": true, "response_format": "json", "n": 2})")));
    ASSERT_TRUE(config);
    const auto& p = config->providers();
    EXPECT_EQ(p[0].chatUrl(), "https://h/v1/chat/completions");
    EXPECT_EQ(p[0].transcriptionUrl(), "https://h/v1/audio/transcriptions");
    EXPECT_EQ(p[1].chatUrl(), p[0].chatUrl());
    EXPECT_EQ(p[1].transcriptionUrl(), p[0].transcriptionUrl());
    // Without params, two default fields are sent. As soon as params has a member, it replaces
    // these defaults completely: provider 2 sets only a temperature and gets no response_format.
    EXPECT_EQ(p[0].transcriptionFields(), (Fields{{"temperature", "0"}, {"response_format", "verbose_json"}}));
    EXPECT_EQ(p[2].transcriptionFields(), (Fields{{"temperature", "0"}}));
    // Form fields are text, so the number 0.1 becomes "0.1" and true becomes "true", in the order
    // of the document.
    EXPECT_EQ(p[3].transcriptionFields(),
              (Fields{{"temperature", "0.1"}, {"timestamps", "true"}, {"response_format", "json"}, {"n", "2"}}));
}

// Versions are split at the dots and compared as numbers, with missing parts counting as 0, so
// "1.2" equals "1.2.0". A part that is not a number, or is too large for 64 bits, also counts as
// 0, and blanks around a part are ignored. In the last pair a plain 64-bit subtraction would
// overflow, yet the sign must still be right.
TEST(AiRoutingConfigVersions, Compare) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const std::vector<Case> cases = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"1.2", "1.2.0", 0},
        {"1.9.3", "2.0", -1},
        {"2.0.1", "2.0", 1},
        {" 1 . 2 ", "1.2", 0},
        {"1.x", "1.0", 0},
        {"", "0", 0},
        {"", "0.0.1", -1},
        {"1.-1", "1", -1},
        {"99999999999999999999", "0", 0},
        {"9223372036854775807", "-9223372036854775807", 1},
    };
    for (const Case& test : cases) {
        const std::int64_t result = AiRoutingConfig::compareVersions(test.a, test.b);
        // Reduces the result to -1, 0 or 1, because its size is not fixed: the check after the
        // loop gets 3 from the parts 5 and 2.
        EXPECT_EQ((result > 0) - (result < 0), test.sign) << test.a << " vs " << test.b;
    }
    EXPECT_EQ(AiRoutingConfig::compareVersions("1.5", "1.2"), 3);
}

// The built-in configuration has version 0, below the 1 that a parsed document gets when it names
// none. Ids, order, URLs and params are pinned exactly, so any change to the built-in document has
// to be repeated here.
TEST(AiRoutingConfigDefault, CompiledDocument) {
    const AiRoutingConfig& config = AiRoutingConfig::compiledDefault();
    EXPECT_EQ(config.version(), 0);
    EXPECT_EQ(config.maxInputTokens(), 6000);
    EXPECT_EQ(config.reasoningReserve(), 800);
    EXPECT_EQ(ids(config.formattingChain()), (std::vector<std::string>{"cerebras", "cerebras_qwen", "groq_format"}));
    EXPECT_EQ(ids(config.transcriptionChain()), (std::vector<std::string>{"groq_whisper", "mistral_whisper"}));
    // Must hold before the fixed positions 0, 3 and 4 are read below.
    ASSERT_EQ(config.providers().size(), 5u);
    for (const AiProvider& p : config.providers()) {
        SCOPED_TRACE(p.id());
        EXPECT_TRUE(p.enabled());
        EXPECT_FALSE(p.minAppVersion());
        EXPECT_TRUE(p.baseUrl().starts_with("https://"));
    }
    const AiProvider& cerebras = config.providers()[0];
    EXPECT_EQ(cerebras.chatUrl(), "https://api.cerebras.ai/v1/chat/completions");
    EXPECT_EQ(cerebras.keyName(), "cerebras_api_key");
    EXPECT_EQ(cerebras.params().dump(), R"({"reasoning_effort":"low","temperature":0.1})");
    const AiProvider& groqWhisper = config.providers()[3];
    EXPECT_EQ(groqWhisper.transcriptionUrl(), "https://api.groq.com/openai/v1/audio/transcriptions");
    // The temperature is the text "0" here but a number in the first provider's params. The dump
    // shows the quotes, so the check catches a change of type.
    EXPECT_EQ(groqWhisper.params().dump(), R"({"temperature":"0","response_format":"verbose_json"})");
    // A params object with only response_format gets no default temperature added.
    EXPECT_EQ(config.providers()[4].transcriptionFields(), (Fields{{"response_format", "json"}}));
    // An empty app version compares like 0 and would fail a minimum such as "1.0". It passes
    // because no built-in provider sets a minimum.
    const auto again = AiRoutingConfig::tryParse(config.toJson(), "");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->encode(), config.encode());
}

// Keys sit in a map beside the routing and are found by the name that a provider gives as its
// key_name. The exception keeps the endpoint for callers and also puts it into its message.
TEST(AiConfigTypes, BundleAndAccessBlocked) {
    const AiConfigBundle bundle{AiRoutingConfig::compiledDefault(), {{"groq_api_key", "k"}}};
    EXPECT_EQ(bundle.keys.at("groq_api_key"), "k");

    const AiAccessBlockedException blocked("whisper");
    EXPECT_EQ(blocked.endpoint(), "whisper");
    EXPECT_EQ(
        std::string(blocked.what()),
        "AiAccessBlockedException(endpoint: whisper): VeskVoice could not reach the transcription service from your "
        "current network or region. This is a restriction on the service side, not a problem with your "
        "connection. Using a different network or a VPN usually resolves it.");
}

// The example a local backend is given (README): both chains usable, every key named in the keys file.
TEST(AiRoutingConfigParse, TheBackendsExampleDocumentAndKeysFile) {
    const char* source = std::getenv("VESK_SOURCE_DIR");
    // Ends the test when the variable is not set, because building a std::string from a null
    // pointer below is undefined.
    ASSERT_NE(source, nullptr);
    // A missing file is reported by name first. The empty text it leaves then makes Json::parse
    // throw, so the test cannot go on with an empty document.
    const auto read = [&](const char* name) {
        std::ifstream in(std::string(source) + "/backend/examples/" + name);
        EXPECT_TRUE(in.good()) << name;
        return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    };
    const Json keys = read("ai-keys.example.json");
    const auto config = AiRoutingConfig::tryParse(read("ai-routing.example.json"), "1.0.0");
    ASSERT_TRUE(config);
    // An empty chain would let the loop below pass without checking anything and would make
    // front() at the end undefined, so both are ruled out first.
    ASSERT_FALSE(config->transcriptionChain().empty());
    ASSERT_FALSE(config->formattingChain().empty());
    for (const auto& chain : {config->transcriptionChain(), config->formattingChain()})
        for (const AiProvider& p : chain) {
            EXPECT_TRUE(keys.contains(p.keyName())) << p.id();
            EXPECT_TRUE(keys[p.keyName()].is_string()) << p.id();
        }
    EXPECT_EQ(config->transcriptionChain().front().role(), "transcription");
}

} // namespace
} // namespace vesk
