// Fuzz target: any bytes as one WAV file of an archive entry of that size, played through
// WavSound twice.
#include "fuzz/SoundFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fixtures::ExactCopy file = fuzzing::Exact(data, size);
    fuzzing::PlayWav(file.data(), file.size32());
    return 0;
}
