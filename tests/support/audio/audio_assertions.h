#pragma once

#include "support/audio/audio_fixture.h"

#include <gtest/gtest.h>

namespace vesk::test {

// What every recording and chunk of ours is: 16 kHz mono AAC in an M4A file that could be read.
inline ::testing::AssertionResult isSpeechM4a(const AudioProbe& probe) {
    if (!probe.error.isEmpty()) return ::testing::AssertionFailure() << "unreadable: " << probe.error.toStdString();
    if (probe.majorBrand != QLatin1String("M4A "))
        return ::testing::AssertionFailure() << "brand " << probe.majorBrand.toStdString();
    if (probe.codec != QLatin1String("aac")) return ::testing::AssertionFailure() << "codec " << probe.codec.toStdString();
    if (probe.sampleRate != 16000) return ::testing::AssertionFailure() << probe.sampleRate << " Hz";
    if (probe.channels != 1) return ::testing::AssertionFailure() << probe.channels << " channels";
    return ::testing::AssertionSuccess();
}

} // namespace vesk::test
