// One 10 ms block (480 stereo frames at 48 kHz) as the device asks for it, with a voice line,
// a cue and the looping music bed playing: "Mixer" is the engine's mixer with its gains,
// glides, loop and meters; "Reference" adds the same three buffers into the block with fixed
// gains. A block must take a small fraction of the 10 ms it lasts.
#include "platform/media/audio_mixer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace vesk::platform::media;

constexpr int kFrames = 480;

std::shared_ptr<PcmBuffer> tone(double seconds, double hz) {
    auto pcm = std::make_shared<PcmBuffer>();
    const int frames = int(seconds * 48000);
    pcm->samples.resize(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        pcm->samples[size_t(i) * 2] = pcm->samples[size_t(i) * 2 + 1] =
            float(0.3 * std::sin(2 * M_PI * hz * i / 48000));
    return pcm;
}

void Mixer(benchmark::State& state) {
    AudioMixer mixer;
    const auto voice = tone(600, 220), cue = tone(600, 880), bed = tone(8, 110);
    mixer.add(AudioChannel::Voice, voice, nullptr, 1.0f);
    mixer.add(AudioChannel::Effect, cue, nullptr, 0.5f);
    mixer.add(AudioChannel::Music, nullptr, bed, 0.06f);
    std::vector<float> out(kFrames * 2);
    bool ducked = false;
    for (auto _ : state) {
        // A gain change every block keeps the glides busy, the worst case.
        mixer.setChannelGain(AudioChannel::Music, (ducked = !ducked) ? 0.5f : 1.0f);
        mixer.render(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
        (void)mixer.takeMeanSquares();
    }
}
BENCHMARK(Mixer);

void Reference(benchmark::State& state) {
    const auto voice = tone(600, 220), cue = tone(600, 880), bed = tone(8, 110);
    std::vector<float> out(kFrames * 2);
    size_t position = 0;
    for (auto _ : state) {
        const size_t loop = bed->samples.size();
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = voice->samples[position + i] + 0.5f * cue->samples[position + i]
                     + 0.06f * bed->samples[(position + i) % loop];
        position = (position + out.size()) % (voice->samples.size() - out.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(Reference);

} // namespace
