#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class QWidget;

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class PosthogClient;
struct PosthogClientConfig;

// The one front of product analytics. Every event carries "app_platform" = "macos_desktop";
// every operation logs its failure and never passes it on.
class PosthogService {
public:
    using Properties = nlohmann::ordered_json;

    // With the build's host and key.
    static QCoro::Task<void> init();
    static QCoro::Task<void> init(PosthogClientConfig config);
    static QCoro::Task<void> track(QString event, std::optional<Properties> properties = std::nullopt);
    static QCoro::Task<void> identify(QString uid, std::optional<QString> email, std::optional<QString> name,
                                      std::optional<QString> provider);
    static QCoro::Task<void> reset();
    static QCoro::Task<void> screen(QString name);

    // Feature flags as the service last answered them; a read sends the flag event once per value.
    static QCoro::Task<bool> isFeatureEnabled(QString key);
    // true, false or a variant's name; nothing for a flag the service does not know.
    static QCoro::Task<std::optional<Properties>> featureFlag(QString key);
    static QCoro::Task<void> reloadFeatureFlags();

    // The application's life cycle: the main window hidden or minimised is the background,
    // shown again the return to the foreground.
    static QCoro::Task<void> applicationHidden();
    static QCoro::Task<void> applicationShown();
    // Reports the window's hiding and showing for as long as it lives.
    static void watchWindow(QWidget* window);

    static QCoro::Task<void> userSignedIn(QString provider, bool isNewUser);
    static QCoro::Task<void> userSignedOut();
    static QCoro::Task<void> authViewed();
    static QCoro::Task<void> onboardingViewed();
    static QCoro::Task<void> onboardingStepViewed(int stepIndex, QString stepName);
    static QCoro::Task<void> onboardingCompleted();
    static QCoro::Task<void> practiceRoundStarted(QString round);
    static QCoro::Task<void> practiceRoundCompleted(QString round, int wordCount);
    static QCoro::Task<void> practiceRoundFailed(QString round);
    static QCoro::Task<void> practiceSkipped(QString round, int completedRounds);
    static QCoro::Task<void> dashboardViewed();
    static QCoro::Task<void> transcriptionCreated(int durationSeconds, int wordCount, int savedSeconds, QString source,
                                                  int textLength, std::optional<QString> provider,
                                                  std::optional<QString> language,
                                                  std::optional<Properties> extraProperties = std::nullopt);
    static QCoro::Task<void> transcriptionDeleted();
    static QCoro::Task<void> dictionaryEntryCreated();
    static QCoro::Task<void> dictionaryEntryDeleted();
    static QCoro::Task<void> snippetCreated();
    static QCoro::Task<void> snippetDeleted();
    static QCoro::Task<void> styleChanged(QString category, QString style);
    static QCoro::Task<void> styleMatchingToggled(bool enabled);

    // The client set up by init, or null.
    [[nodiscard]] static PosthogClient* client();
    // Drops the client; for tests.
    static void shutdown();
};

} // namespace vesk
