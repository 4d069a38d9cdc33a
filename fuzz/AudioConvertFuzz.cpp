// Fuzz target: any bytes as a file that `oda pack --convert` converts: read by libsndfile from
// memory, judged from its header, mixed to mono and resampled into each format the agent plays.
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "tools/toolkit/AudioConvert.h"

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
        uint64_t given = 0;
        const SampleSink count = [&given](const uint8_t*, size_t size, std::string&) {
            given += size;
            return true;
        };
        if (!ConvertSamples(file, options, UINT32_MAX, count, sound, error)) {
            fuzzing::Expect(!error.empty(), "a refusal says why");
            continue;
        }
        fuzzing::Expect(sound.dataBytes == given, "the size told is that of the samples given");
        fuzzing::Expect(format != PLAYABLE_16000_HZ_16_BIT || given % 2 == 0, "16-bit samples come whole");
    }
    return 0;
}
