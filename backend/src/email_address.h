#pragma once

#include <string>

namespace vesk::backend {

// The one spelling of a mailbox that accounts, look-ups and mail limits compare: the domain as its
// IDNA A-label (UTS #46 mapping), the local part in NFC and lower case, needless quotes dropped,
// surrounding blanks trimmed. Text that cannot be a mailbox (bad UTF-8, a domain IDNA refuses)
// gives "", which no validation accepts.
[[nodiscard]] std::string normalisedEmail(const std::string& email);

} // namespace vesk::backend
