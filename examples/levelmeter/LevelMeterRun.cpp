// A test program for the level meter: runs the sound agent's image with the example controller
// and the meter in place of the host speaker, in-process on the virtual clock, and checks the
// peak the meter logged for each piece against the WAV files extracted from the archive, read
// here on their own. Exits 0 when every piece of every sound was measured as the files say.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/objects/PlaySession.h"

namespace {

const uint32_t PIECE_MILLISECONDS = 32;

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

// The log lines the meter is to write for one WAV file, piece by piece: a piece holds 32 ms of
// samples, the last one filled up with silence. Empty when the file is no PCM WAV.
std::vector<std::string> ExpectedLines(const std::string& path, int* piece)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    uint32_t rate = 0, bits = 0;
    std::vector<std::string> lines;
    for (size_t at = 12; bytes.size() >= 12 && at + 8 <= bytes.size();) {
        const uint32_t size = Word(bytes, at + 4, 4);
        const size_t body = at + 8;
        if (size > bytes.size() - body) break;
        if (memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
            rate = Word(bytes, body + 4, 4);
            bits = Word(bytes, body + 14, 2);
        } else if (memcmp(&bytes[at], "data", 4) == 0 && (bits == 8 || bits == 16)) {
            const uint32_t pieceBytes = rate * (bits / 8) * PIECE_MILLISECONDS / 1000;
            const int32_t full = bits == 16 ? 32767 : 127;
            for (uint32_t start = 0; start < size; start += pieceBytes) {
                int32_t peak = 0;
                for (uint32_t i = start; i < start + pieceBytes && i < size; i += bits / 8) {
                    // 8-bit WAV samples are unsigned around 128; the speaker gets them signed.
                    const int32_t sample = bits == 16 ? static_cast<int16_t>(Word(bytes, body + i, 2))
                                                      : static_cast<int32_t>(bytes[body + i]) - 128;
                    peak = sample < 0 ? (-sample > peak ? -sample : peak) : (sample > peak ? sample : peak);
                }
                lines.push_back("LevelMeter : piece " + std::to_string((*piece)++) + ", " + std::to_string(rate) +
                                " Hz " + std::to_string(bits) + "-bit, peak " + std::to_string(peak) + " of " +
                                std::to_string(full));
            }
            return lines;
        }
        at = body + size + (size & 1);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: %s AGENT_IMAGE CONTROLLER_IMAGE METER_IMAGE TABLE ARCHIVE WAV...\n", argv[0]);
        fprintf(stderr, "  WAV...: the sounds the controller plays, in its order, extracted from ARCHIVE\n");
        return 2;
    }
    PlaySettings settings;
    settings.imagePath = argv[1];
    settings.otherImages = {argv[2], argv[3]};
    settings.connectionTablePath = argv[4];
    settings.archivePath = argv[5];
    settings.withController = false;  // the example controller takes its place

    std::vector<std::string> expected;
    int piece = 0;
    for (int i = 6; i < argc; ++i) {
        const std::vector<std::string> lines = ExpectedLines(argv[i], &piece);
        if (lines.empty()) {
            fprintf(stderr, "%s: not a PCM WAV file of 8 or 16 bits\n", argv[i]);
            return 2;
        }
        expected.insert(expected.end(), lines.begin(), lines.end());
    }

    CaptureLogSink log;
    PlaySession session(settings, log);
    if (session.Start() != oSUCCESS) {
        for (const std::string& line : log.Texts()) fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    // Until nothing is left to do: every command answered, every piece measured.
    session.RunUntil([] { return false; }, INT64_MAX);
    session.Destroy();

    std::vector<std::string> measured;
    for (const std::string& line : log.Texts()) {
        if (line.compare(0, 19, "LevelMeter : piece ") == 0) measured.push_back(line);
    }
    for (size_t i = 0; i < expected.size() || i < measured.size(); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(no more pieces)";
        const std::string got = i < measured.size() ? measured[i] : "(no more pieces)";
        if (want != got) {
            fprintf(stderr, "piece %zu: expected \"%s\", the meter logged \"%s\"; the log was:\n", i, want.c_str(),
                    got.c_str());
            for (const std::string& line : log.Texts()) fprintf(stderr, "  %s\n", line.c_str());
            return 1;
        }
    }
    printf("the level meter measured %zu pieces as the WAV files say, %.2f s on the virtual clock\n", measured.size(),
           static_cast<double>(session.Platform().Runtime().Now()) / 1e6);
    return 0;
}
