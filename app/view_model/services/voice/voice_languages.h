#pragma once

#include <array>

namespace vesk {

// One dictation language as every language list shows it.
struct VoiceLanguage {
    const char* name;
    const char* code;
    const char* flag; // UTF-8
};

// The dictation languages in the order the lists show them; no "auto" entry.
[[nodiscard]] const std::array<VoiceLanguage, 100>& voiceLanguages();

} // namespace vesk
