#pragma once

// An SMTP relay double on 127.0.0.1 that accepts every mail and keeps it.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::testing {

struct RelayedMail {
    std::string from;
    std::vector<std::string> to;
    std::string data; // dot-stuffing undone, lines joined by CRLF
};

// A relayed mail taken apart: its header lines, the last value of each header, and the body with a
// base64 transfer encoding undone.
struct MailParts {
    std::vector<std::string> headerLines;
    std::map<std::string, std::string> headers;
    std::string body;

    [[nodiscard]] static MailParts of(const RelayedMail& mail);
    // The href values of the body, in order.
    [[nodiscard]] std::vector<std::string> links() const;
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
