// Writes the fuzz targets' seed corpora: small WAV files, archives and connection tables built
// with the test fixtures, and the built object image with a few cut-short copies of it.
// Usage: quavertell_fuzz_seeds OUTPUT_DIR [IMAGE_FILE]
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sounddata/SoundArchive.h"
#include "tests/sounddata/SoundFixtures.h"

namespace {

using fixtures::ArchiveBuilder;
using fixtures::Bytes;
using fixtures::Code;
using fixtures::Ramp;
using fixtures::Wav;
using fixtures::WavBuilder;

// Turns hand-picked inputs into files, one directory per fuzz target's corpus. Builders return
// lists of named byte strings, and WriteCorpus saves each list under the output directory, whose
// parent must already exist. The agent runs are packed to match what ReadSetup and Play in
// AgentScript.h read, so the two layouts must change together. A failed write ends the run with a
// nonzero status, leaving the files already written.
struct Seed {
    const char* name;
    Bytes bytes;
};

// A directory left by an earlier run counts as made, so the seeds can be written again in place.
// Only the last part of the path is created, so a parent has to be made first.
bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state in which the write does nothing, so this
    // one test covers both steps.
    return static_cast<bool>(out);
}

// Seeds are overwritten by name and nothing is deleted, so a seed renamed here leaves its old file
// behind in the directory.
bool WriteCorpus(const std::string& dir, const std::vector<Seed>& seeds)
{
    if (!MakeDir(dir)) {
        perror(dir.c_str());
        return false;
    }
    for (const Seed& seed : seeds) {
        if (!WriteFile(dir + "/" + seed.name, seed.bytes)) {
            perror((dir + "/" + seed.name).c_str());
            return false;
        }
    }
    return true;
}

// Stops at the first NUL and leaves the terminator out, so a table seed holds just its visible
// text and line ends.
Bytes Text(const char* text) { return Bytes(text, text + strlen(text)); }

// Files that take every turn of the chunk walk and of the unit copy.
std::vector<Seed> WavSeeds()
{
    // Sizes sit around the 256-byte and 1024-byte units: 300 low bytes make two pieces, the last
    // padded, and 2048 high bytes exactly two. RIFF sizes 4 and 12 put the end at 12 and 20, so a
    // walk needing 12 + 8 < end sees no chunk. In "chunk-past-end" the body starts at 20, and 20 +
    // 0xFFFFFFF8 wraps to 12 in 32 bits, the same chunk again; 64-bit sums end the walk. The rate
    // 65536 + 8000 is 8000 in its low 16 bits.
    return {
        {"low-300", Wav(8000, 8, Ramp(300))},
        {"high-1000", Wav(16000, 16, Ramp(1000))},
        {"high-2048", Wav(16000, 16, Ramp(2048))},
        {"list-before-fmt", WavBuilder().Chunk("LIST", Ramp(10)).Fmt(8000, 8).Data(Ramp(256)).Build()},
        {"odd-chunk", WavBuilder().Fmt(8000, 8).Chunk("fact", Ramp(3)).Data(Ramp(40)).Build()},
        {"two-fmt", WavBuilder().Fmt(8000, 8).Fmt(16000, 16).Data(Ramp(1030)).Build()},
        {"two-data", WavBuilder().Fmt(8000, 8).Data(Ramp(20)).Data(Ramp(30)).Build()},
        {"data-empty", Wav(8000, 8, Bytes())},
        {"no-data", WavBuilder().Fmt(16000, 16).Build()},
        {"no-fmt", WavBuilder().Data(Ramp(64)).Build()},
        {"riff-size-4", WavBuilder().RiffSize(4).Fmt(8000, 8).Data(Ramp(64)).Build()},
        {"riff-size-12", WavBuilder().RiffSize(12).Fmt(8000, 8).Data(Ramp(64)).Build()},
        {"riff-size-huge", WavBuilder().RiffSize(0xFFFFFFF0).Fmt(8000, 8).Data(Ramp(64)).Build()},
        {"data-past-end", WavBuilder().Fmt(16000, 16).Chunk("data", 4096, Ramp(100)).Build()},
        {"chunk-past-end", WavBuilder().Chunk("junk", 0xFFFFFFF8, Ramp(8)).Fmt(8000, 8).Build()},
        {"fmt-short", WavBuilder().Chunk("fmt ", Ramp(10)).Build()},
        {"rifx", WavBuilder().Magic("RIFX").Fmt(8000, 8).Data(Ramp(16)).Build()},
        {"avi", WavBuilder().Form("AVI ").Build()},
        {"float", WavBuilder().Fmt(8000, 32, 1, 3).Data(Ramp(16)).Build()},
        {"stereo", WavBuilder().Fmt(8000, 8, 2).Data(Ramp(16)).Build()},
        {"rate-wrap", Wav(65536 + 8000, 8, Ramp(16))},
        {"rate-44100", Wav(44100, 16, Ramp(16))},
        {"bits-12", Wav(16000, 12, Ramp(16))},
        {"low-16-bits", Wav(8000, 16, Ramp(16))},
        {"high-8-bits", Wav(16000, 8, Ramp(16))},
    };
}

// Archives with sounds in them, duplicate and cross-typed names, and broken directories.
std::vector<Seed> ArchiveSeeds()
{
    const Bytes low = Wav(8000, 8, Ramp(300));
    const Bytes high = Wav(16000, 16, Ramp(1100));
    const Bytes midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60};
    // In "data-outside", 0xFFFFFF00 + 0x200 wraps to 0x100 and 64 + 0xFFFFFFFF to 63 in 32 bits,
    // so both look inside the file unless added in 64 bits, while "self" really is inside, over
    // the header. "header-only" keeps the 64-byte header and 36 bytes of a 144-byte entry.
    return {
        {"sounds", ArchiveBuilder()
                       .Entry(ODA_TYPE_WAVE, "bark", low)
                       .Entry(ODA_TYPE_MIDI, "tune", midi)
                       .Entry(ODA_TYPE_WAVE, "whistle", high)
                       .Build()},
        {"names", ArchiveBuilder()
                      .Entry(ODA_TYPE_MIDI, "beep", midi)
                      .Entry(ODA_TYPE_WAVE, "Beep", low)
                      .Entry(ODA_TYPE_WAVE, "beep", low)
                      .Entry(ODA_TYPE_OSND, "beep")
                      .Entry(Code("TEXT"), "beeps", Text("hello"))
                      .Entry(ODA_TYPE_WAVE, std::string(128, 'n'), low)
                      .Build()},
        {"empty", ArchiveBuilder().Build()},
        {"rado", ArchiveBuilder().Magic("RADO").Entry(ODA_TYPE_WAVE, "bark", low).Build()},
        {"count-past-end", ArchiveBuilder().Count(40).Entry(ODA_TYPE_WAVE, "bark", low).Build()},
        {"count-huge", ArchiveBuilder().Count(0xFFFFFFFF).Entry(ODA_TYPE_WAVE, "bark", low).Build()},
        {"data-outside", ArchiveBuilder()
                             .EntryAt(ODA_TYPE_WAVE, "far", 0xFFFFFF00, 0x200)
                             .EntryAt(ODA_TYPE_WAVE, "self", 0, 64)
                             .EntryAt(ODA_TYPE_WAVE, "long", 64, 0xFFFFFFFF)
                             .Build()},
        {"header-only", fixtures::Prefix(ArchiveBuilder().Entry(ODA_TYPE_WAVE, "bark", low).Build(), 100)},
    };
}

std::vector<Seed> TableSeeds()
{
    // The two service names must be spelled as ConnectTableFuzz.cpp registers them, or no line
    // gets as far as a handshake. "twice" also ends without a newline.
    return {
        {"pair", Text("Source.Out.Data.S Sink.In.Data.O\n")},
        {"comments", Text("# the one pair\n\n   \t\nSource.Out.Data.S\tSink.In.Data.O  # done\n")},
        {"twice", Text("Source.Out.Data.S Sink.In.Data.O\nSource.Out.Data.S Sink.In.Data.O")},
        {"reversed", Text("Sink.In.Data.O Source.Out.Data.S\n")},
        {"unknown", Text("Quavertell.Speaker.OSoundVectorData.S Speaker.Sound.OSoundVectorData.O\n")},
        {"three-words", Text("Source.Out.Data.S Sink.In.Data.O extra\r\n")},
    };
}

// Runs of the whole agent: two fault rules (call + 1, or 0 for none, then its Nth call), the
// archive's size and bytes, then the script, one event a byte with its operands.
const uint8_t NO_RULE[] = {0, 0};
// The order is the case order of the switch in AgentScript.h's Play. COMMAND takes four operand
// bytes, HOLD, CLOCK and ASSERTS one each, the others none; a missing operand makes the next
// event's byte be read in its place.
enum AgentEvent : uint8_t { COMMAND, ASSERT, DEASSERT, HOLD, STOP, START, CLOCK, ASSERTS };

// `rules` holds zero, one or two whole pairs. The archive's order fixes the indexes the scripts
// play: 0 to 2 are sounds of three, two and one pieces, 3 has no samples, 4 is not a WAVE entry,
// and 5 has ten pieces, as 2500 bytes fill nine units of 256 and part of a tenth.
Bytes AgentRun(std::initializer_list<uint8_t> rules, const Bytes& script)
{
    const Bytes archive = ArchiveBuilder()
                              .Entry(ODA_TYPE_WAVE, "three", Wav(8000, 8, Ramp(700)))
                              .Entry(ODA_TYPE_WAVE, "two", Wav(16000, 16, Ramp(1500)))
                              .Entry(ODA_TYPE_WAVE, "one", Wav(8000, 8, Ramp(100)))
                              .Entry(ODA_TYPE_WAVE, "empty", Wav(8000, 8, Bytes()))
                              .Entry(ODA_TYPE_MIDI, "tune", {'M', 'T', 'h', 'd', 0, 0, 0, 6})
                              .Entry(ODA_TYPE_WAVE, "ten", Wav(8000, 8, Ramp(2500, 7)))
                              .Build();
    // ReadSetup takes two rules whether or not they are used, so absent ones are filled with zero
    // pairs; {1, 0} becomes {1, 0, 0, 0}. An odd count would shift the archive size by a byte.
    Bytes run(rules);
    while (run.size() < 4) run.insert(run.end(), NO_RULE, NO_RULE + 2);
    // Low byte first, as ReadSetup joins them. The archive has to stay under 65536 bytes, or the
    // cut size would leave its tail to be played as script.
    AppendLE16(run, static_cast<uint16_t>(archive.size()));
    run.insert(run.end(), archive.begin(), archive.end());
    run.insert(run.end(), script.begin(), script.end());
    return run;
}

// A play command for sound `index` with `tag`, as a whole record.
Bytes Play(uint8_t index, uint8_t tag = 1) { return {COMMAND, 0, index, tag, 0}; }

std::vector<Seed> AgentSeeds()
{
    using fixtures::Concat;
    // ASSERTS with operand 7 asserts eight times, running until idle after each, so this gives
    // sixteen, more than the ten pieces of the longest sound.
    const Bytes drain = {ASSERTS, 7, ASSERTS, 7};
    // "refused" sends agent ID -3 (0xC5 & 0x3F is 5, less 8), index INT32_MIN (0xF1 picks far[1]),
    // a record cut to 8 bytes, and index 7 in an archive of six. In the fault pairs, {3, 3} fails
    // the call numbered 2 at its third use, and {1, 0} fails call 0 every time.
    return {
        {"plays", AgentRun({}, Concat(Concat({ASSERT}, Play(0)), drain))},
        {"each-sound",
         AgentRun({}, Concat(Concat(Concat(Concat(Concat({ASSERT}, Play(1)), drain), Play(2)), Concat(drain, Play(3))),
                             Concat(Play(4), Concat(Play(5), drain))))},
        {"busy", AgentRun({}, Concat(Concat(Concat({ASSERT}, Play(5)), Play(0, 9)), drain))},
        {"refused", AgentRun({}, Concat(Concat(Bytes{ASSERT, COMMAND, 0xC5, 0, 1, 0, COMMAND, 0, 0xF1, 1, 0},
                                               Bytes{COMMAND, 0, 0, 1, 2, COMMAND, 0, 7, 1, 0}),
                                        drain))},
        {"deassert", AgentRun({}, Concat(Concat({ASSERT}, Play(5)), Bytes{ASSERT, DEASSERT, CLOCK, 40, ASSERTS, 7}))},
        {"while-deasserted", AgentRun({}, Concat(Concat({DEASSERT}, Play(0)), drain))},
        {"hold", AgentRun({}, Concat(Concat({HOLD, 4, ASSERT}, Play(5)), Bytes{ASSERTS, 3, HOLD, 0, ASSERTS, 7}))},
        {"stop-start",
         AgentRun({}, Concat(Concat(Concat({ASSERT}, Play(5)), Bytes{ASSERT, STOP, START}), Concat(Play(0), drain)))},
        {"start-mid-sound",
         AgentRun({}, Concat(Concat(Concat({ASSERT}, Play(5)), Bytes{ASSERT, START}), Concat(Play(1), drain)))},
        {"no-speaker", AgentRun({1, 0}, Concat(Concat({ASSERT}, Play(0)), drain))},
        {"two-buffers", AgentRun({3, 3}, Concat(Concat({ASSERT}, Play(5)), drain))},
        {"sound-type", AgentRun({2, 4}, Concat(Concat(Concat({ASSERT}, Play(0)), Play(1)), drain))},
        {"no-archive", AgentRun({6, 0}, Concat(Concat({ASSERT}, Play(0)), drain))},
    };
}

// The image as built, and cut short at a few places where its tables lie.
std::vector<Seed> ImageSeeds(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened and an empty one both end here; main reports the empty list as
    // an unreadable image.
    if (image.empty()) {
        return {};
    }
    return {
        {"image", image},
        {"image-64", fixtures::Prefix(image, 64)},
        {"image-4096", fixtures::Prefix(image, 4096)},
        {"image-half", fixtures::Prefix(image, image.size() / 2)},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT_DIR [IMAGE_FILE]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The conversion reads WAV files first of all, those the agent refuses above all.
    bool ok = MakeDir(dir) && WriteCorpus(dir + "/wav", WavSeeds()) && WriteCorpus(dir + "/convert", WavSeeds()) &&
              WriteCorpus(dir + "/archive", ArchiveSeeds()) && WriteCorpus(dir + "/table", TableSeeds()) &&
              WriteCorpus(dir + "/agent", AgentSeeds());
    // The image is optional: without it the other corpora are still written and the run succeeds.
    if (ok && argc > 2) {
        const std::vector<Seed> image = ImageSeeds(argv[2]);
        if (image.empty()) {
            fprintf(stderr, "%s: cannot read the image %s\n", argv[0], argv[2]);
            return 1;
        }
        ok = WriteCorpus(dir + "/image", image);
    }
    return ok ? 0 : 1;
}
