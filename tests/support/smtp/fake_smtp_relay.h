#pragma once

// An SMTP relay double on 127.0.0.1 that keeps every mail it accepts. By default it takes mail from
// anyone in plain text; it can demand STARTTLS or speak TLS from the first byte (with a certificate
// of an authority made for the run) and demand AUTH PLAIN or LOGIN before MAIL.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::testing {

struct RelayedMail {
    std::string from;
    std::vector<std::string> to;
    std::string data; // dot-stuffing undone, lines joined by CRLF
    bool overTls = false;
    std::string user; // who logged in with AUTH, or empty
};

// A relayed mail taken apart: its header lines (unfolded), the last value of each header, and the
// body with a base64 transfer encoding undone.
struct MailParts {
    std::vector<std::string> headerLines;
    std::map<std::string, std::string> headers;
    std::string body;

    [[nodiscard]] static MailParts of(const RelayedMail& mail);
    [[nodiscard]] static MailParts of(const std::string& data);
    // The href values of the body, in order.
    [[nodiscard]] std::vector<std::string> links() const;
    // A header's value with its RFC 2047 encoded words decoded.
    [[nodiscard]] std::string text(const std::string& header) const;
};

struct RelayOptions {
    enum class Tls { None, StartTls, Implicit };
    Tls tls = Tls::None;
    // Names the relay's certificate carries, in subjectAltName form.
    std::string certificateNames = "DNS:relay.vesk.test,IP:127.0.0.1";
    // Set: MAIL is refused until the client logged in with these.
    std::string user;
    std::string password;
    // Bytes of extra "250-" lines in the EHLO reply.
    std::size_t ehloPadding = 0;
};

class FakeSmtpRelay {
public:
    explicit FakeSmtpRelay(RelayOptions options = {});
    ~FakeSmtpRelay();
    [[nodiscard]] int port() const;
    // A PEM file of the authority that signed the relay's certificate.
    [[nodiscard]] const std::string& caFile() const;
    // The mails received so far; waits up to timeoutMs for at least count of them.
    [[nodiscard]] std::vector<RelayedMail> mails(std::size_t count = 0, int timeoutMs = 5000) const;
    // The commands received, AUTH arguments left out, in order; "tls: " before those that came over TLS.
    [[nodiscard]] std::vector<std::string> commands() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vesk::testing
