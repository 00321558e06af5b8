#pragma once

#include <string>

namespace vesk::backend {

class Clock;
struct Config;

// Confirmation and recovery mail: to the SMTP relay when one is set, else one file per mail in the outbox.
class Mailer {
public:
    Mailer(const Config& config, const Clock& clock);
    // False when the mail could not be handed over; the reason is logged without the body.
    [[nodiscard]] bool send(const std::string& to, const std::string& subject, const std::string& textBody);

private:
    [[nodiscard]] std::string compose(const std::string& to, const std::string& subject, const std::string& body) const;
    [[nodiscard]] bool writeToOutbox(const std::string& message);
    [[nodiscard]] bool sendSmtp(const std::string& to, const std::string& message);

    const Config& _config;
    const Clock& _clock;
};

} // namespace vesk::backend
