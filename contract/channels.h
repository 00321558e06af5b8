#pragma once

// The names host and library meet by: every channel and every method on it, defined once.
// Both sides include this header; no other file spells a channel name. Methods marked
// "host only" are never sent by the library, "library only" never by the host.

namespace vesk::contract {

// Library to host: the shared key-value store.
namespace native_storage {
inline constexpr char kChannel[] = "native_storage";
inline constexpr char kReadValue[] = "readValue";
inline constexpr char kSetValue[] = "setValue";
inline constexpr char kClearValue[] = "clearValue";
inline constexpr char kClearAll[] = "clearAll"; // host only
} // namespace native_storage

// Library to host, each with the version.
namespace update_status {
inline constexpr char kChannel[] = "update_status";
inline constexpr char kUpdateAvailable[] = "updateAvailable";
inline constexpr char kUpdateDownloaded[] = "updateDownloaded";
inline constexpr char kUpToDate[] = "upToDate";
// This build has no update feed: the menu offers no update check.
inline constexpr char kUpdatesUnavailable[] = "updatesUnavailable";
} // namespace update_status

// Library to host.
namespace accessibility_settings {
inline constexpr char kChannel[] = "accessibility_settings";
inline constexpr char kCheckAccessibilityStatus[] = "checkAccessibilityStatus";
inline constexpr char kRequestAccessibilityPermission[] = "requestAccessibilityPermission";
inline constexpr char kOpenAccessibilitySettings[] = "openAccessibilitySettings";
inline constexpr char kShowAccessibilityHelper[] = "showAccessibilityHelper";
inline constexpr char kHideAccessibilityHelper[] = "hideAccessibilityHelper";
// A list of strings: what the desktop lacks for the trust (empty: the user can grant it).
inline constexpr char kAccessibilityMissing[] = "accessibilityMissing";
} // namespace accessibility_settings

// Library to host.
namespace microphone_settings {
inline constexpr char kChannel[] = "microphone_settings";
inline constexpr char kMicrophoneAuthorizationStatus[] = "microphoneAuthorizationStatus";
inline constexpr char kCheckMicrophoneStatus[] = "checkMicrophoneStatus";
inline constexpr char kRequestMicrophonePermission[] = "requestMicrophonePermission";
inline constexpr char kShowMicrophoneHelper[] = "showMicrophoneHelper";
inline constexpr char kOpenMicrophoneSettings[] = "openMicrophoneSettings";
inline constexpr char kHideMicrophoneHelper[] = "hideMicrophoneHelper"; // host only
} // namespace microphone_settings

// Library to host.
namespace login_items {
inline constexpr char kChannel[] = "login_items";
inline constexpr char kIsLoginItemEnabled[] = "isLoginItemEnabled";
inline constexpr char kEnableLoginItem[] = "enableLoginItem";
inline constexpr char kDisableLoginItem[] = "disableLoginItem";
} // namespace login_items

// Host to library. `showDashboard` is handled by the library and never sent.
namespace menu_bar_navigation {
inline constexpr char kChannel[] = "menu_bar_navigation";
inline constexpr char kOnDeepLink[] = "onDeepLink";         // the link as a string
inline constexpr char kChangeLanguage[] = "changeLanguage"; // the language code as a string
inline constexpr char kCheckUpdates[] = "checkUpdates";
inline constexpr char kShowDashboard[] = "showDashboard";
} // namespace menu_bar_navigation

// Host to library, events: maps {"type": "down" | "up", "key": key name}. Listening starts
// the host's key monitors, cancelling stops them.
namespace modifier_key_events {
inline constexpr char kChannel[] = "com.veskvoice/modifier_key_events";
inline constexpr char kType[] = "type";
inline constexpr char kKey[] = "key";
inline constexpr char kDown[] = "down";
inline constexpr char kUp[] = "up";
} // namespace modifier_key_events

// Both ways, between the dictation controller and the pill.
namespace dictation_overlay {
inline constexpr char kChannel[] = "dictation_overlay";
// Library to host.
inline constexpr char kShowRecording[] = "showRecording";
inline constexpr char kShowProcessing[] = "showProcessing";
inline constexpr char kCancelRecording[] = "cancelRecording";
inline constexpr char kDictationResult[] = "dictationResult";
inline constexpr char kShowError[] = "showError";
inline constexpr char kShowIdle[] = "showIdle"; // also host to library
inline constexpr char kSetHotkeyLabel[] = "setHotkeyLabel";
inline constexpr char kSetHandsFree[] = "setHandsFree";
inline constexpr char kShowGreeting[] = "showGreeting";
inline constexpr char kShowFileProcessing[] = "showFileProcessing";
inline constexpr char kUpdateFileProgress[] = "updateFileProgress";
// Host to library.
inline constexpr char kProcessDictation[] = "processDictation";
inline constexpr char kRetryDictation[] = "retryDictation";
} // namespace dictation_overlay

// Both ways, file transcription.
namespace file_transcription {
inline constexpr char kChannel[] = "file_transcription";
// Library to host.
inline constexpr char kLibraryReady[] = "libraryReady";
inline constexpr char kPrepareChunks[] = "prepareChunks";
inline constexpr char kCleanupChunks[] = "cleanupChunks";
inline constexpr char kNotify[] = "notify";
inline constexpr char kBringAppToFront[] = "bringAppToFront";
// Host to library.
inline constexpr char kTranscribeFile[] = "transcribeFile";
} // namespace file_transcription

// Both ways, the voice intro.
namespace voice_onboarding {
inline constexpr char kChannel[] = "voice_onboarding";
// Library to host.
inline constexpr char kGetIntroResult[] = "getIntroResult";
inline constexpr char kIsIntroActive[] = "isIntroActive";
inline constexpr char kDuckMusic[] = "duckMusic";
inline constexpr char kEndMusic[] = "endMusic";
inline constexpr char kSetMuted[] = "setMuted";
inline constexpr char kReplayIntro[] = "replayIntro"; // host only
// Host to library.
inline constexpr char kGreetingAudio[] = "greetingAudio";
inline constexpr char kIntroCompleted[] = "introCompleted";
} // namespace voice_onboarding

// Host only: start and stop of the key monitors.
namespace modifier_key {
inline constexpr char kChannel[] = "com.veskvoice/modifier_key";
inline constexpr char kStartListening[] = "startListening";
inline constexpr char kStopListening[] = "stopListening";
} // namespace modifier_key

// Host only, events: the microphone level (a double from 0 to 1) at 30 Hz.
namespace mic_level {
inline constexpr char kChannel[] = "com.veskvoice/mic_level";
} // namespace mic_level

// Host only: metering and the input device.
namespace mic_level_control {
inline constexpr char kChannel[] = "com.veskvoice/mic_level_control";
inline constexpr char kStart[] = "start";
inline constexpr char kStop[] = "stop";
inline constexpr char kListInputDevices[] = "listInputDevices";
inline constexpr char kSetInputDevice[] = "setInputDevice";
// Arguments, and the keys of one device entry.
inline constexpr char kRestart[] = "restart";
inline constexpr char kId[] = "id";
inline constexpr char kName[] = "name";
inline constexpr char kIsDefault[] = "isDefault";
} // namespace mic_level_control

} // namespace vesk::contract
