#pragma once

#include "app/config/components/vesk_text.h"

#include <QWidget>

#include <memory>

namespace vesk {

class PosthogObserver;

namespace engine {
class EngineContext;
class FileDialogs;
class HotKeys;
class Navigator;
class UrlLauncher;
} // namespace engine

class AudioService;
class DeepLinkService;
class DeleteAccountController;
class DictationController;
class DictionaryController;
class HotKeyController;
class LoginController;
class PermissionsController;
class VoiceGuide;
class VoiceOnboardingService;
class VoiceRouteObserver;
class VoiceSpeakerButton;
class FileTranscriptionController;
class HelpController;
class SessionController;
class SnippetsController;
class StyleMatchingController;
struct SupabaseSettings;
class TranscriptionController;
class UrlLauncherUtils;

// The root view: creates the library's controllers once, holds the root navigator and gives its
// widgets the engine's asset folder.
class MyApp : public VeskAssetsRoot {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "VeskVoice";

    // `hotKeys`: the host's system-wide hot keys, or null. `context` gives the asset folder and
    // the host's sound playback (null: none).
    explicit MyApp(DeepLinkService* deepLinks, QWidget* parent = nullptr,
                   std::shared_ptr<engine::HotKeys> hotKeys = nullptr, const engine::EngineContext* context = nullptr);
    ~MyApp() override;

    [[nodiscard]] engine::Navigator* navigator() const { return _navigator; }
    [[nodiscard]] DeepLinkService* deepLinkService() const { return _deepLinks; }
    [[nodiscard]] SessionController* sessionController() const { return _session; }
    // The sign-in operations of every screen, for the whole run.
    [[nodiscard]] LoginController* loginController() const { return _login; }
    [[nodiscard]] VoiceGuide* voiceGuide() const { return _voiceGuide; }
    [[nodiscard]] VoiceOnboardingService* voiceOnboarding() const { return _voiceOnboarding; }
    [[nodiscard]] VoiceSpeakerButton* voiceSpeakerButton() const { return _speakerButton; }
    // The dashboard's controllers, each created on first read and kept for the run.
    [[nodiscard]] TranscriptionController* transcriptionController();
    [[nodiscard]] StyleMatchingController* styleMatchingController();
    [[nodiscard]] SnippetsController* snippetsController();
    [[nodiscard]] DictionaryController* dictionaryController();
    // The dictation key's logic, created on first read and kept for the run.
    [[nodiscard]] HotKeyController* hotKeyController();
    // Installs the library's side of the pill's channel when first read.
    [[nodiscard]] DictationController* dictationController();
    // The permissions and launch at login of the setup and the settings, created on first read.
    [[nodiscard]] PermissionsController* permissionsController();
    // Made with the root view, since its construction tells the host that files may come.
    [[nodiscard]] FileTranscriptionController* fileTranscriptionController() const { return _fileTranscription; }
    // The help and account-deletion forms, made with the root view so their drafts outlive the dialogs.
    [[nodiscard]] HelpController* helpController() const { return _help; }
    [[nodiscard]] DeleteAccountController* deleteAccountController() const { return _deleteAccount; }
    // The host's open and save panels, or null.
    [[nodiscard]] const std::shared_ptr<engine::FileDialogs>& fileDialogs() const { return _fileDialogs; }
    // The product's settings that screens show: its web site, its support mailbox.
    [[nodiscard]] const SupabaseSettings& productSettings() const;
    // Opens links through the host's link opener (none: no link opens).
    [[nodiscard]] UrlLauncherUtils urls() const;
    // The root view that holds the widget, or null.
    [[nodiscard]] static MyApp* of(const QWidget* widget);

private:
    DeepLinkService* _deepLinks;
    engine::Navigator* _navigator;
    SessionController* _session = nullptr;
    LoginController* _login = nullptr;
    VoiceGuide* _voiceGuide = nullptr;
    VoiceOnboardingService* _voiceOnboarding = nullptr;
    VoiceSpeakerButton* _speakerButton = nullptr;
    TranscriptionController* _transcriptions = nullptr;
    StyleMatchingController* _styleMatching = nullptr;
    SnippetsController* _snippets = nullptr;
    DictionaryController* _dictionary = nullptr;
    std::shared_ptr<engine::HotKeys> _hotKeys;
    std::shared_ptr<engine::FileDialogs> _fileDialogs;
    std::shared_ptr<engine::UrlLauncher> _urlLauncher;
    HotKeyController* _hotKeyController = nullptr;
    DictationController* _dictation = nullptr;
    PermissionsController* _permissions = nullptr;
    FileTranscriptionController* _fileTranscription = nullptr;
    // The dictation cues of both controllers. The player is the host's: it goes with the root
    // view, never to the exit handlers, which would tear its audio output down after Qt's.
    std::shared_ptr<AudioService> _sounds;
    HelpController* _help = nullptr;
    DeleteAccountController* _deleteAccount = nullptr;
    std::unique_ptr<PosthogObserver> _analyticsObserver;
    std::unique_ptr<VoiceRouteObserver> _voiceRouteObserver;
};

// The start-up sequence; runs once per process.
void main(engine::EngineContext& context);

} // namespace vesk

extern "C" int vesk_app_main(vesk::engine::EngineContext* context);
