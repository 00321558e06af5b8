/*
 * Holds a fixed table of language names, codes and flags, built at compile time, which callers
 * read through one accessor. Array order is display order, so moving a row moves it in every list
 * that follows the table. The extent of 100 is written out in both the table and the accessor's
 * return type: a row beyond it does not compile, while a missing row would leave a last entry of
 * null pointers.
 */
#pragma once

#include <array>

namespace vesk::contract {

// One dictation language as every language list shows it, on both sides.
struct VoiceLanguage {
    const char* name;
    // Lower case and different in every row, so it can identify a language where the flag cannot.
    // Most codes have two letters, but "haw" and "yue" have three, so nothing may assume a fixed
    // length.
    const char* code;
    // Not unique: Hindi, Tamil and Urdu's neighbours in the table show that several languages can
    // share one flag. Its length varies too: a two-letter country flag takes 8 bytes, the Welsh
    // one 28.
    const char* flag; // UTF-8
};

// The dictation languages in the order the lists show them; no "auto" entry.
inline constexpr std::array<VoiceLanguage, 100> kVoiceLanguages{{
        {"English", "en", "🇺🇸"},     {"Chinese", "zh", "🇨🇳"},    {"German", "de", "🇩🇪"},
        {"Spanish", "es", "🇪🇸"},     {"Russian", "ru", "🇷🇺"},    {"Korean", "ko", "🇰🇷"},
        {"French", "fr", "🇫🇷"},      {"Japanese", "ja", "🇯🇵"},   {"Portuguese", "pt", "🇵🇹"},
        {"Turkish", "tr", "🇹🇷"},     {"Polish", "pl", "🇵🇱"},     {"Catalan", "ca", "🇦🇩"},
        {"Dutch", "nl", "🇳🇱"},       {"Arabic", "ar", "🇸🇦"},     {"Swedish", "sv", "🇸🇪"},
        {"Italian", "it", "🇮🇹"},     {"Indonesian", "id", "🇮🇩"}, {"Hindi", "hi", "🇮🇳"},
        {"Finnish", "fi", "🇫🇮"},     {"Vietnamese", "vi", "🇻🇳"}, {"Hebrew", "he", "🇮🇱"},
        {"Ukrainian", "uk", "🇺🇦"},   {"Greek", "el", "🇬🇷"},      {"Malay", "ms", "🇲🇾"},
        {"Czech", "cs", "🇨🇿"},       {"Romanian", "ro", "🇷🇴"},   {"Danish", "da", "🇩🇰"},
        {"Hungarian", "hu", "🇭🇺"},   {"Tamil", "ta", "🇮🇳"},      {"Norwegian", "no", "🇳🇴"},
        {"Thai", "th", "🇹🇭"},        {"Urdu", "ur", "🇵🇰"},       {"Croatian", "hr", "🇭🇷"},
        {"Bulgarian", "bg", "🇧🇬"},   {"Lithuanian", "lt", "🇱🇹"}, {"Latin", "la", "🇻🇦"},
        {"Maori", "mi", "🇳🇿"},       {"Malayalam", "ml", "🇮🇳"},  {"Welsh", "cy", "🏴󠁧󠁢󠁷󠁬󠁳󠁿"},
        {"Slovak", "sk", "🇸🇰"},      {"Telugu", "te", "🇮🇳"},     {"Persian", "fa", "🇮🇷"},
        {"Latvian", "lv", "🇱🇻"},     {"Bengali", "bn", "🇧🇩"},    {"Serbian", "sr", "🇷🇸"},
        {"Azerbaijani", "az", "🇦🇿"}, {"Slovenian", "sl", "🇸🇮"},  {"Kannada", "kn", "🇮🇳"},
        {"Estonian", "et", "🇪🇪"},    {"Macedonian", "mk", "🇲🇰"}, {"Breton", "br", "🇫🇷"},
        {"Basque", "eu", "🇪🇸"},      {"Icelandic", "is", "🇮🇸"},  {"Armenian", "hy", "🇦🇲"},
        {"Nepali", "ne", "🇳🇵"},      {"Mongolian", "mn", "🇲🇳"},  {"Bosnian", "bs", "🇧🇦"},
        {"Kazakh", "kk", "🇰🇿"},      {"Albanian", "sq", "🇦🇱"},   {"Swahili", "sw", "🇰🇪"},
        {"Galician", "gl", "🇪🇸"},    {"Marathi", "mr", "🇮🇳"},    {"Punjabi", "pa", "🇮🇳"},
        {"Sinhala", "si", "🇱🇰"},     {"Khmer", "km", "🇰🇭"},      {"Shona", "sn", "🇿🇼"},
        {"Yoruba", "yo", "🇳🇬"},      {"Somali", "so", "🇸🇴"},     {"Afrikaans", "af", "🇿🇦"},
        {"Occitan", "oc", "🇫🇷"},     {"Georgian", "ka", "🇬🇪"},   {"Belarusian", "be", "🇧🇾"},
        {"Tajik", "tg", "🇹🇯"},       {"Sindhi", "sd", "🇵🇰"},     {"Gujarati", "gu", "🇮🇳"},
        {"Amharic", "am", "🇪🇹"},     {"Yiddish", "yi", "🇮🇱"},    {"Lao", "lo", "🇱🇦"},
        {"Uzbek", "uz", "🇺🇿"},       {"Faroese", "fo", "🇫🇴"},    {"Haitian Creole", "ht", "🇭🇹"},
        {"Pashto", "ps", "🇦🇫"},      {"Turkmen", "tk", "🇹🇲"},    {"Nynorsk", "nn", "🇳🇴"},
        {"Maltese", "mt", "🇲🇹"},     {"Sanskrit", "sa", "🇮🇳"},   {"Luxembourgish", "lb", "🇱🇺"},
        {"Myanmar", "my", "🇲🇲"},     {"Tibetan", "bo", "🇨🇳"},    {"Tagalog", "tl", "🇵🇭"},
        {"Malagasy", "mg", "🇲🇬"},    {"Assamese", "as", "🇮🇳"},   {"Tatar", "tt", "🇷🇺"},
        {"Hawaiian", "haw", "🇺🇸"},   {"Lingala", "ln", "🇨🇩"},    {"Hausa", "ha", "🇳🇬"},
        {"Bashkir", "ba", "🇷🇺"},     {"Javanese", "jv", "🇮🇩"},   {"Sundanese", "su", "🇮🇩"},
        {"Cantonese", "yue", "🇭🇰"},
}};

// Hands out the table itself, not a copy, so the reference and the strings in it stay valid for
// the whole run. Compare codes by their text, since equal literals may lie at different addresses.
[[nodiscard]] inline const std::array<VoiceLanguage, 100>& voiceLanguages() { return kVoiceLanguages; }

} // namespace vesk::contract
