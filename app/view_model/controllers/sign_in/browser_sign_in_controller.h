#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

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

    // The provider whose sign-in the browser was sent to last ("google", "apple"), so that a
    // callback's error can name it; empty when unknown.
    void setProviderName(std::function<QString()> providerName) { _providerName = std::move(providerName); }

    // What the user is told of a callback that came back with an error.
    [[nodiscard]] static QString failureMessage(const QString& code, const QString& description,
                                                const QString& provider);

signals:
    // The profile is the session's; the root view opens the next page.
    void signedIn(bool onboardingCompleted);
    // The callback came back with an error; the message is for the user.
    void signInFailed(const QString& message);

private:
    QCoro::Task<void> completeSignIn(QUrl uri);

    QPointer<SessionController> _session;
    std::function<QString()> _providerName;
};

} // namespace vesk
