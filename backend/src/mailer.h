#pragma once

#include <optional>
#include <string>

namespace vesk::backend {

class Clock;
struct Config;

struct MailMessage {
    std::string to;
    std::string subject;
    std::string textBody; // used when there is no HTML body
    std::string htmlBody;
    std::string fromName;    // display name; empty: the address alone
    std::string fromAddress; // empty: the configured sender as it stands
    std::string replyTo;     // empty: no Reply-To
};

// The service's mail: to the SMTP relay when one is set (libcurl: STARTTLS or implicit TLS off
// loopback, AUTH when a user is set), else one file per mail in the outbox. Header values lose line
// breaks and control characters, so no value adds a header; text that is not ASCII or holds "=?" goes
// out as encoded words. Every call is synchronous and independent, so any thread may send.
class Mailer {
public:
    Mailer(const Config& config, const Clock& clock);
    // A relay here may be spoken to in plain text: localhost, 127.0.0.0/8, ::1.
    [[nodiscard]] static bool isLoopback(const std::string& host);
    // False when the mail could not be handed over; the reason is logged without the body.
    [[nodiscard]] bool send(const std::string& to, const std::string& subject, const std::string& textBody);
    // The mail's Message-ID (without the angle brackets) once handed over, else nothing.
    [[nodiscard]] std::optional<std::string> deliver(const MailMessage& mail);

private:
    [[nodiscard]] std::string compose(const MailMessage& mail, const std::string& messageId) const;
    [[nodiscard]] bool writeToOutbox(const std::string& message);
    [[nodiscard]] bool sendSmtp(const std::string& from, const std::string& to, const std::string& message);

    const Config& _config;
    const Clock& _clock;
};

} // namespace vesk::backend
