// Fuzz target: any bytes as a file that `oda pack --convert` converts: read by libsndfile from
// memory, judged from its header, mixed to mono and resampled into each format the agent plays.
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sounddata/LittleEndian.h"
#include "tools/toolkit/AudioConvert.h"
#include "tools/toolkit/WavWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly these bytes, so that a read past them is reported.
    const std::vector<uint8_t> file(data, data + size);
    for (PlayableFormat format : {PLAYABLE_16000_HZ_16_BIT, PLAYABLE_8000_HZ_8_BIT}) {
        ConvertOptions options;
        options.format = format;
        options.quality = CONVERT_FAST;  // the same path through libsoxr, sooner
        ConvertedSound sound;
        std::string error;
        if (!ConvertToPlayable(file, options, sound, error)) {
            fuzzing::Expect(!error.empty(), "a refusal says why");
            continue;
        }
        const std::vector<uint8_t>& wav = sound.wav;
        fuzzing::Expect(wav.size() >= WAV_CANONICAL_HEADER_SIZE, "a converted file has its whole header");
        const uint32_t samples = ReadLE32(&wav[40]);
        fuzzing::Expect(ReadLE32(&wav[4]) == wav.size() - 8, "the RIFF size is the file's");
        fuzzing::Expect(samples + (samples & 1) == wav.size() - WAV_CANONICAL_HEADER_SIZE,
                        "the data size is the samples'");
    }
    return 0;
}
