#pragma once

// An SMTP relay double on 127.0.0.1 that accepts every mail and keeps it.

#include <memory>
#include <string>
#include <vector>

namespace vesk::testing {

struct RelayedMail {
    std::string from;
    std::vector<std::string> to;
    std::string data; // dot-stuffing undone, lines joined by CRLF
};

class FakeSmtpRelay {
public:
    FakeSmtpRelay();
    ~FakeSmtpRelay();
    [[nodiscard]] int port() const;
    // The mails received so far; waits up to timeoutMs for at least count of them.
    [[nodiscard]] std::vector<RelayedMail> mails(std::size_t count = 0, int timeoutMs = 5000) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vesk::testing
