/*
 * Writes out buffered stdio output itself, because _exit would drop it.
 */
#include "platform/media/process_exit.h"

#include <cstdio>
#include <unistd.h>

namespace vesk::platform::media {

void exitAfterSoundDevices(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace vesk::platform::media
