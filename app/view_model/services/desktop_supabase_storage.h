#pragma once

#include "app/remote/auth_storage.h"

#include <QString>

#include <optional>

namespace vesk {

// The backend client's session in the shared store: the whole session under "supabase_session"
// and its tokens under "access_token" and "refresh_token", each value encrypted. Never fails:
// errors are logged (without the values) and give no session.
class DesktopSupabaseStorage final : public AuthStorage {
public:
    QCoro::Task<void> initialize();
    QCoro::Task<bool> hasAccessToken();
    // The session text to restore: the stored session with the separately stored tokens merged in.
    QCoro::Task<std::optional<QString>> accessToken();
    QCoro::Task<void> persistSession(QString persistSessionString);
    QCoro::Task<void> removePersistedSession();

    // The auth client's view: its session key maps onto the operations above.
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<void> setItem(QString key, QString value) override;
    QCoro::Task<void> removeItem(QString key) override;
};

} // namespace vesk
