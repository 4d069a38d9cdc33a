// Synthesises the demo sounds (chimes, beeps, a sweep, in both formats the agent plays) and packs
// them into the demo archive the build ships, so that `quavertell play` works on a fresh checkout.
// Usage: quavertell_make_demo OUT.oda. The output depends on nothing but this file.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/SoundPacking.h"
#include "tools/toolkit/WavWriter.h"

namespace {

const double PI = 3.14159265358979323846;

// A sound as a function of time in seconds, giving samples in [-1, 1].
typedef double (*Waveform)(double t);

struct DemoSound {
    const char* name;
    PlayableFormat format;
    double seconds;
    Waveform wave;
};

// Rises over `attack` seconds and falls over `release` seconds before `end`, so no sound clicks.
double Envelope(double t, double attack, double release, double end)
{
    return std::min({1.0, t / attack, std::max(0.0, (end - t) / release)});
}

// A struck bell: a few inharmonic partials, the higher ones dying away faster.
double Bell(double t, double fundamental)
{
    if (t < 0) {
        return 0;
    }
    const double ratios[] = {1.0, 2.0, 2.76, 5.40};
    const double levels[] = {1.0, 0.5, 0.35, 0.2};
    const double decays[] = {3.0, 4.0, 6.0, 9.0};  // per second
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += levels[i] * exp(-decays[i] * t) * sin(2 * PI * fundamental * ratios[i] * t);
    }
    return sum * std::min(1.0, t / 0.005) / 2.05;
}

double Chime(double t) { return 0.8 * Bell(t, 880.0) * Envelope(t, 0.001, 0.05, 1.5); }

double Beep(double t) { return 0.5 * sin(2 * PI * 1000.0 * t) * Envelope(t, 0.008, 0.008, 0.25); }

double DoubleBeep(double t)
{
    const double start = t < 0.2 ? 0.0 : 0.25;
    return 0.5 * sin(2 * PI * 1500.0 * t) * Envelope(t - start, 0.008, 0.008, 0.15);
}

// Exponential sweep from 200 Hz to 4000 Hz: every octave takes the same time.
double Sweep(double t)
{
    const double duration = 1.5, from = 200.0, to = 4000.0;
    const double k = log(to / from);
    const double phase = 2 * PI * from * duration / k * (exp(k * t / duration) - 1);
    return 0.5 * sin(phase) * Envelope(t, 0.02, 0.02, duration);
}

// Ding-dong: E5, then C5 as the first dies away.
double Doorbell(double t) { return 0.7 * (Bell(t, 659.25) + Bell(t - 0.45, 523.25)) * Envelope(t, 0.001, 0.05, 1.3); }

const DemoSound DEMO_SOUNDS[] = {
    {"chime", PLAYABLE_16000_HZ_16_BIT, 1.5, Chime},
    {"beep", PLAYABLE_8000_HZ_8_BIT, 0.25, Beep},
    {"double-beep", PLAYABLE_16000_HZ_16_BIT, 0.4, DoubleBeep},
    {"sweep", PLAYABLE_16000_HZ_16_BIT, 1.5, Sweep},
    {"doorbell", PLAYABLE_8000_HZ_8_BIT, 1.3, Doorbell},
};

std::vector<uint8_t> Synthesise(const DemoSound& sound)
{
    const bool wide = sound.format == PLAYABLE_16000_HZ_16_BIT;
    const uint32_t rate = PlayableSpeakerFormat(sound.format).samplingRate;
    const size_t count = static_cast<size_t>(lround(sound.seconds * rate));
    std::vector<int16_t> wideSamples;
    std::vector<uint8_t> narrowSamples;
    for (size_t i = 0; i < count; ++i) {
        const double level = std::clamp(sound.wave(static_cast<double>(i) / rate), -1.0, 1.0);
        if (wide) {
            wideSamples.push_back(static_cast<int16_t>(lrint(level * 32767.0)));
        } else {
            narrowSamples.push_back(static_cast<uint8_t>(128 + lrint(level * 127.0)));
        }
    }
    return wide ? MakeWav16(rate, 1, wideSamples) : MakeWav8(rate, narrowSamples);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.oda\n", argv[0]);
        return 2;
    }
    std::vector<OdaEntry> entries;
    for (const DemoSound& sound : DEMO_SOUNDS) {
        PackedFile packed;
        std::string refusal;
        if (!MakeEntry(sound.name, Synthesise(sound), PackOptions(), packed, refusal)) {
            fprintf(stderr, "%s: demo sound %s refused: %s\n", argv[0], sound.name, refusal.c_str());
            return 1;
        }
        entries.push_back(std::move(packed.entry));
    }
    std::string error;
    if (!WriteOutputFile(argv[1], BuildArchive(entries), error)) {
        fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    return 0;
}
