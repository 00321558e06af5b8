// The main of the tests that need the PulseAudio daemon: without one they pass as skipped.
#include "platform/media/process_exit.h"
#include "support/desktop_services.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    if (!vesk::test::hasPulseAudio()) {
        std::puts("no PulseAudio server; skipped");
        return 0;
    }
    vesk::platform::media::exitAfterSoundDevices(RUN_ALL_TESTS());
}
