#include "email_address.h"

#include "http_types.h"

#include <idn2.h>
#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vesk::backend {
namespace {

struct FreeWith {
    void operator()(void* p) const { std::free(p); }
};

// RFC 5322 atext, with RFC 6531's non-ASCII bytes.
bool atext(unsigned char c) {
    return std::isalnum(c) || c >= 0x80 || std::strchr("!#$%&'*+/=?^_`{|}~-", c) != nullptr;
}

bool dotAtom(const std::string& s) {
    if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string::npos) return false;
    for (unsigned char c : s) {
        if (c != '.' && !atext(c)) return false;
    }
    return true;
}

// "john.doe" and john.doe are one mailbox; quotes that hold anything a bare local part may not
// (a blank, an @) stay.
std::string unquoted(const std::string& local) {
    if (local.size() < 2 || local.front() != '"' || local.back() != '"') return local;
    std::string inner;
    for (std::size_t i = 1; i + 1 < local.size(); ++i) {
        if (local[i] == '\\' && i + 2 < local.size()) ++i;
        inner += local[i];
    }
    return dotAtom(inner) ? inner : local;
}

std::string lowerNfc(const std::string& text) {
    if (u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) != nullptr) return "";
    std::size_t length = 0;
    std::unique_ptr<uint8_t, FreeWith> out(u8_tolower(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                      "", UNINORM_NFC, nullptr, &length));
    if (!out) return "";
    return std::string(reinterpret_cast<const char*>(out.get()), length);
}

// Characters that show as nothing (joiners, zero-width spaces, soft hyphens, variation
// selectors: Unicode's default-ignorable code points) would give a second account that looks
// like the first; the domain's mapping drops them too. Invalid UTF-8 is left for lowerNfc to refuse.
std::string withoutInvisible(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (u8_check(bytes, text.size()) != nullptr) return text;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        ucs4_t c = 0;
        const int n = u8_mbtouc(&c, bytes + at, text.size() - at);
        if (!uc_is_property_default_ignorable_code_point(c)) out.append(text, at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
    }
    return out;
}

std::string aLabels(const std::string& domain) {
    // An address literal is no name to map.
    if (!domain.empty() && domain.front() == '[') return asciiLower(domain);
    uint8_t* raw = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), &raw, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL)
        != IDN2_OK) {
        return "";
    }
    std::string out = asciiLower(reinterpret_cast<const char*>(raw));
    idn2_free(raw);
    return out;
}

} // namespace

std::string normalisedEmail(const std::string& email) {
    const std::string text = trimmed(email);
    if (text.find('\0') != std::string::npos) return "";
    const auto at = text.rfind('@');
    if (at == std::string::npos) return lowerNfc(text);
    const std::string local = lowerNfc(withoutInvisible(unquoted(text.substr(0, at))));
    const std::string domain = aLabels(text.substr(at + 1));
    if (local.empty() || domain.empty()) return "";
    return local + "@" + domain;
}

} // namespace vesk::backend
