#pragma once

namespace vesk::platform::media {

// Ends a process that used the sound devices, once its own objects are gone, without running
// the static destructors: Qt Multimedia's PulseAudio engine is a global whose destructor
// disconnects from the sound server while the engine's own thread may still be handling the
// server's messages, which aborts inside libpulse. Standard streams are flushed first.
[[noreturn]] void exitAfterSoundDevices(int code);

} // namespace vesk::platform::media
