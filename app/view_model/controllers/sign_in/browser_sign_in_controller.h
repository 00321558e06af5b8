#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class DeepLinkService;
class SessionController;

// Completes a browser sign-in when its callback link arrives on the link stream: only the
// code exchange of a sign-in this app started (or, while one is pending, the tokens of its
// link) gives a session, which then becomes the session controller's profile.
class BrowserSignInController : public QObject {
    Q_OBJECT
public:
    BrowserSignInController(DeepLinkService& links, SessionController* session, QObject* parent = nullptr);

    // Logs every link; acts on sign-in callbacks only. Never throws.
    QCoro::Task<void> handleLink(QUrl uri);

signals:
    // The profile is the session's; the root view opens the next page.
    void signedIn(bool onboardingCompleted);

private:
    QCoro::Task<void> completeSignIn(QUrl uri);

    QPointer<SessionController> _session;
};

} // namespace vesk
