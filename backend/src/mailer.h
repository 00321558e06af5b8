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

// The service's mail: to the SMTP relay when one is set, else one file per mail in the outbox.
// Header values lose line breaks and control characters, so no value adds a header.
class Mailer {
public:
    Mailer(const Config& config, const Clock& clock);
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
