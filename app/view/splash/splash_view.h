#pragma once

#include <QWidget>

namespace vesk {

class LoadingWidget;

// What the splash needs to know of the session to choose the first screen.
struct SplashSession {
    bool isLoaded = false;
    bool hasProfile = false;
    bool isEmailAccount = false;
    bool profileVerified = false;
    bool emailConfirmed = false; // the backend user's e-mail address is confirmed
    bool onboardingCompleted = false;
};

// The first screen: a loading mark until the session has loaded, then, once, the sign-in or
// the dashboard in its place.
class SplashView : public QWidget {
    Q_OBJECT
public:
    explicit SplashView(QWidget* parent = nullptr);

    // The route that replaces the splash; empty while the session is loading.
    [[nodiscard]] static QString nextRoute(const SplashSession& session);

    // Replaces the splash by the route, once.
    void routeTo(const QString& next);
    [[nodiscard]] QWidget* loadingWidget() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void routeOnSession();
    LoadingWidget* _loading = nullptr;
    bool _routed = false;
    bool _routing = false;
    QMetaObject::Connection _waiting;
};

} // namespace vesk
