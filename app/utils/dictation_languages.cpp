/*
 * Holds the fixed list of dictation languages and gives it out in two forms. C++ callers get a
 * view of the table itself, while availableLanguagesJson builds a new JSON text from the same
 * entries on each call. Both follow the table's order, so moving an entry changes what either kind
 * of caller sees.
 */
#include "app/utils/dictation_languages.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vesk {

namespace {

// The size is part of the type: an entry too many does not compile, but one too few leaves a last
// element with null pointers, which the JSON loop cannot turn into strings. Change the number
// together with the list. Codes are not all two letters (haw, yue), and flags repeat, as for Hindi
// and Tamil, so only the code is fit to identify an entry.
constexpr std::array<DictationLanguage, 100> kLanguages{{
    {"English", "en", "🇺🇸"},
    {"Chinese", "zh", "🇨🇳"},
    {"German", "de", "🇩🇪"},
    {"Spanish", "es", "🇪🇸"},
    {"Russian", "ru", "🇷🇺"},
    {"Korean", "ko", "🇰🇷"},
    {"French", "fr", "🇫🇷"},
    {"Japanese", "ja", "🇯🇵"},
    {"Portuguese", "pt", "🇵🇹"},
    {"Turkish", "tr", "🇹🇷"},
    {"Polish", "pl", "🇵🇱"},
    {"Catalan", "ca", "🇦🇩"},
    {"Dutch", "nl", "🇳🇱"},
    {"Arabic", "ar", "🇸🇦"},
    {"Swedish", "sv", "🇸🇪"},
    {"Italian", "it", "🇮🇹"},
    {"Indonesian", "id", "🇮🇩"},
    {"Hindi", "hi", "🇮🇳"},
    {"Finnish", "fi", "🇫🇮"},
    {"Vietnamese", "vi", "🇻🇳"},
    {"Hebrew", "he", "🇮🇱"},
    {"Ukrainian", "uk", "🇺🇦"},
    {"Greek", "el", "🇬🇷"},
    {"Malay", "ms", "🇲🇾"},
    {"Czech", "cs", "🇨🇿"},
    {"Romanian", "ro", "🇷🇴"},
    {"Danish", "da", "🇩🇰"},
    {"Hungarian", "hu", "🇭🇺"},
    {"Tamil", "ta", "🇮🇳"},
    {"Norwegian", "no", "🇳🇴"},
    {"Thai", "th", "🇹🇭"},
    {"Urdu", "ur", "🇵🇰"},
    {"Croatian", "hr", "🇭🇷"},
    {"Bulgarian", "bg", "🇧🇬"},
    {"Lithuanian", "lt", "🇱🇹"},
    {"Latin", "la", "🇻🇦"},
    {"Maori", "mi", "🇳🇿"},
    {"Malayalam", "ml", "🇮🇳"},
    {"Welsh", "cy", "🏴󠁧󠁢󠁷󠁬󠁳󠁿"},
    {"Slovak", "sk", "🇸🇰"},
    {"Telugu", "te", "🇮🇳"},
    {"Persian", "fa", "🇮🇷"},
    {"Latvian", "lv", "🇱🇻"},
    {"Bengali", "bn", "🇧🇩"},
    {"Serbian", "sr", "🇷🇸"},
    {"Azerbaijani", "az", "🇦🇿"},
    {"Slovenian", "sl", "🇸🇮"},
    {"Kannada", "kn", "🇮🇳"},
    {"Estonian", "et", "🇪🇪"},
    {"Macedonian", "mk", "🇲🇰"},
    {"Breton", "br", "🇫🇷"},
    {"Basque", "eu", "🇪🇸"},
    {"Icelandic", "is", "🇮🇸"},
    {"Armenian", "hy", "🇦🇲"},
    {"Nepali", "ne", "🇳🇵"},
    {"Mongolian", "mn", "🇲🇳"},
    {"Bosnian", "bs", "🇧🇦"},
    {"Kazakh", "kk", "🇰🇿"},
    {"Albanian", "sq", "🇦🇱"},
    {"Swahili", "sw", "🇰🇪"},
    {"Galician", "gl", "🇪🇸"},
    {"Marathi", "mr", "🇮🇳"},
    {"Punjabi", "pa", "🇮🇳"},
    {"Sinhala", "si", "🇱🇰"},
    {"Khmer", "km", "🇰🇭"},
    {"Shona", "sn", "🇿🇼"},
    {"Yoruba", "yo", "🇳🇬"},
    {"Somali", "so", "🇸🇴"},
    {"Afrikaans", "af", "🇿🇦"},
    {"Occitan", "oc", "🇫🇷"},
    {"Georgian", "ka", "🇬🇪"},
    {"Belarusian", "be", "🇧🇾"},
    {"Tajik", "tg", "🇹🇯"},
    {"Sindhi", "sd", "🇵🇰"},
    {"Gujarati", "gu", "🇮🇳"},
    {"Amharic", "am", "🇪🇹"},
    {"Yiddish", "yi", "🇮🇱"},
    {"Lao", "lo", "🇱🇦"},
    {"Uzbek", "uz", "🇺🇿"},
    {"Faroese", "fo", "🇫🇴"},
    {"Haitian Creole", "ht", "🇭🇹"},
    {"Pashto", "ps", "🇦🇫"},
    {"Turkmen", "tk", "🇹🇲"},
    {"Nynorsk", "nn", "🇳🇴"},
    {"Maltese", "mt", "🇲🇹"},
    {"Sanskrit", "sa", "🇮🇳"},
    {"Luxembourgish", "lb", "🇱🇺"},
    {"Myanmar", "my", "🇲🇲"},
    {"Tibetan", "bo", "🇨🇳"},
    {"Tagalog", "tl", "🇵🇭"},
    {"Malagasy", "mg", "🇲🇬"},
    {"Assamese", "as", "🇮🇳"},
    {"Tatar", "tt", "🇷🇺"},
    {"Hawaiian", "haw", "🇺🇸"},
    {"Lingala", "ln", "🇨🇩"},
    {"Hausa", "ha", "🇳🇬"},
    {"Bashkir", "ba", "🇷🇺"},
    {"Javanese", "jv", "🇮🇩"},
    {"Sundanese", "su", "🇮🇩"},
    {"Cantonese", "yue", "🇭🇰"},
}};

} // namespace

std::span<const DictationLanguage> dictationLanguages() { return kLanguages; }

QString availableLanguagesJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Each inner list of string-keyed pairs becomes one object, such as name English with code en.
    // ordered_json keeps the keys as written here; the plain json type would sort them to code,
    // flag, name.
    for (const DictationLanguage& l : kLanguages) list.push_back({{"name", l.name}, {"code", l.code}, {"flag", l.flag}});
    // dump leaves the flags as raw UTF-8 and throws on malformed bytes; fromStdString decodes the
    // same encoding.
    return QString::fromStdString(list.dump());
}

} // namespace vesk
