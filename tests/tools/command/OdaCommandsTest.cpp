// `quavertell oda pack/list/check/extract` run as a user runs them, over files the tests make.
#include <math.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sounddata/WavSound.h"
#include "tests/sounddata/SoundFixtures.h"
#include "tests/tools/command/CommandFixture.h"
#include "tools/toolkit/LittleEndianStore.h"
#include "tools/toolkit/WavWriter.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The lines of a command's output.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The row of `oda list` output for entry `index` (the first line is the heading).
std::string ListRow(const std::string& out, size_t index)
{
    const std::vector<std::string> lines = Lines(out);
    return index + 1 < lines.size() ? lines[index + 1] : "";
}

std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A 16-bit PCM WAV of `channels` whose format tag is then set to `formatTag`.
std::vector<uint8_t> Wav16(uint32_t rate, uint16_t channels, size_t frames, uint16_t formatTag = 1)
{
    std::vector<uint8_t> wav = MakeWav16(rate, channels, std::vector<int16_t>(frames * channels, 1000));
    wav[20] = static_cast<uint8_t>(formatTag);
    return wav;
}

using OdaCommandTest = CommandTest;

TEST_F(OdaCommandTest, PackListCheckExtractRoundTripKeepsEveryFile)
{
    const std::vector<uint8_t> wide = PlayableWav(16000, 8000);  // 0.50 s
    const std::vector<uint8_t> narrow = PlayableWav(8000, 301);  // odd: padded inside and out
    const std::vector<uint8_t> midi = MidiFile();
    const std::string archive = Path("sounds.oda");

    const CommandResult pack = Run({"oda", "pack", archive, WriteFile("wide.wav", wide),
                                    WriteFile("narrow.tone.wav", narrow), WriteFile("tune.mid", midi)});
    ASSERT_EQ(pack.exitStatus, 0) << pack.err;
    EXPECT_THAT(pack.out, HasSubstr("3 entries"));

    // The layout: header, directory, then each entry's data on a 4-byte boundary, unread fields 0.
    const std::vector<uint8_t> bytes = ReadFile(archive);
    ASSERT_EQ(bytes.size() % 4, 0u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ODAR");
    EXPECT_EQ(WordAt(bytes, 8), 3u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 64), std::vector<uint8_t>(52, 0));
    const std::vector<std::vector<uint8_t>> files = {wide, narrow, midi};
    const char* names[] = {"wide", "narrow.tone", "tune"};
    const char* types[] = {"WAVE", "WAVE", "MIDI"};
    uint32_t expectedOffset = 64 + 3 * 144;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const size_t entry = 64 + 144 * i;
        EXPECT_EQ(std::string(bytes.begin() + entry, bytes.begin() + entry + 4), types[i]);
        std::vector<uint8_t> nameField(128, 0);
        std::copy(names[i], names[i] + strlen(names[i]), nameField.begin());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + entry + 4, bytes.begin() + entry + 132), nameField);
        EXPECT_EQ(WordAt(bytes, entry + 132), expectedOffset);
        EXPECT_EQ(WordAt(bytes, entry + 136), files[i].size());
        EXPECT_EQ(WordAt(bytes, entry + 140), 0u);
        expectedOffset += (files[i].size() + 3) & ~size_t(3);
    }
    EXPECT_EQ(expectedOffset, bytes.size());

    const CommandResult list = Run({"oda", "list", archive});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_THAT(ListRow(list.out, 0), HasSubstr("wide"));
    EXPECT_THAT(ListRow(list.out, 0), HasSubstr("16000 Hz 16-bit mono"));
    EXPECT_THAT(ListRow(list.out, 0), HasSubstr("0.50 s"));
    EXPECT_THAT(ListRow(list.out, 0), HasSubstr("STATUS_COMPLETED"));
    EXPECT_THAT(ListRow(list.out, 1), HasSubstr("8000 Hz 8-bit mono"));
    EXPECT_THAT(ListRow(list.out, 1), HasSubstr("0.04 s"));
    // The agent plays a MIDI entry as a WAV file, as `play` would show.
    EXPECT_THAT(ListRow(list.out, 2), HasSubstr("MIDI"));
    EXPECT_THAT(ListRow(list.out, 2), HasSubstr("STATUS_INVALID_WAV"));

    const CommandResult check = Run({"oda", "check", archive});
    EXPECT_EQ(check.exitStatus, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("entry 2 (tune): STATUS_INVALID_WAV: a MIDI entry, which the agent plays as a "
                                     "WAV file: not a WAV file"));

    const std::string out = Path("out");
    const CommandResult extract = Run({"oda", "extract", archive, out});
    ASSERT_EQ(extract.exitStatus, 0) << extract.err;
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"wide.wav", "narrow.tone.wav", "tune.mid"}));
    EXPECT_EQ(ReadFile(out + "/wide.wav"), wide);
    EXPECT_EQ(ReadFile(out + "/narrow.tone.wav"), narrow);
    EXPECT_EQ(ReadFile(out + "/tune.mid"), midi);
}

// A 16000 Hz 16-bit file with a second "fmt " chunk of `declared` bytes, holding `body`, after
// its first: before the samples, or, with `cutHere`, as the file's end.
std::vector<uint8_t> WavWithSecondFormat(uint32_t declared, const fixtures::Bytes& body, bool cutHere)
{
    fixtures::WavBuilder wav;
    wav.Fmt(16000, 16).Chunk("fmt ", declared, body);
    if (!cutHere) wav.Data(fixtures::Ramp(20));
    return wav.Build();
}

struct RefusedFile {
    const char* label;
    std::string fileName;
    std::vector<uint8_t> bytes;
    const char* reason;
};

TEST_F(OdaCommandTest, PackRefusesWhatTheAgentDoesNotPlayAndWritesNothing)
{
    const RefusedFile cases[] = {
        {"rate", "loud.wav", Wav16(22050, 1, 100), "22050 Hz, not 8000 or 16000 Hz"},
        {"high rate", "hifi.wav", Wav16(96000, 1, 100), "96000 Hz"},
        {"channels", "wide.wav", Wav16(16000, 2, 100), "2 channels, not mono"},
        {"bits for the rate", "slow.wav", Wav16(8000, 1, 100), "16-bit at 8000 Hz, not 8-bit"},
        {"bits for the rate", "fast.wav", MakeWav8(16000, std::vector<uint8_t>(100, 128)), "8-bit at 16000 Hz"},
        {"format tag", "float.wav", Wav16(16000, 1, 100, 3),
         "format tag 3, not 1 (PCM), in the \"fmt \" chunk at byte 12"},
        {"no format", "bare.wav", fixtures::WavBuilder().Data(fixtures::Ramp(20)).Fmt(16000, 16).Build(),
         "no \"fmt \" chunk before the \"data\" chunk at byte 12"},
        {"no samples", "silent.wav", MakeWav16(16000, 1, {}),
         "no sound (no \"data\" chunk with samples before the chunks end at byte 44)"},
        {"pad byte", "padded.wav",
         fixtures::WavBuilder().Fmt(16000, 16).Chunk("LIST", 3, {'a', 'b', 'c', 0}).Data(fixtures::Ramp(20)).Build(),
         "no sound: the chunk at byte 36 has an odd size and a pad byte after it, which the agent does not skip"},
        {"second format", "twice.wav", WavWithSecondFormat(16, fixtures::FmtBody(44100, 16), false),
         "44100 Hz, not 8000 or 16000 Hz, in the \"fmt \" chunk at byte 36"},
        {"second format cut short", "cut.wav", WavWithSecondFormat(16, {1, 0, 1, 0}, true),
         "its \"fmt \" chunk at byte 36 is cut short: the file ends 4 bytes into the 16 that the agent reads"},
        {"not a sound", "notes.txt", {'h', 'i', '\n'}, "not a WAV file (RIFF WAVE) or MIDI data"},
        {"empty", "nothing.wav", {}, "refused: it is empty\n"},
        {"name", std::string(128, 'n') + ".wav", PlayableWav(16000, 10), "longer than 127 bytes"},
    };
    const std::vector<uint8_t> previous = RawArchive({{"WAVE", "old", PlayableWav(16000, 10)}});
    for (const RefusedFile& refused : cases) {
        SCOPED_TRACE(refused.label);
        const std::string archive = WriteFile("old.oda", previous);
        const std::string bad = WriteFile(refused.fileName, refused.bytes);
        const CommandResult pack = Run({"oda", "pack", archive, WriteFile("good.wav", PlayableWav(16000, 10)), bad});
        EXPECT_EQ(pack.exitStatus, 1);
        EXPECT_THAT(pack.err, HasSubstr(bad + ": refused: "));
        EXPECT_THAT(pack.err, HasSubstr(refused.reason));
        EXPECT_THAT(pack.err, HasSubstr("not written"));
        EXPECT_EQ(ReadFile(archive), previous);
    }
}

// What packs and plays, but not as the files say: said as a warning, the archive written and the
// status 0.
TEST_F(OdaCommandTest, PackWarnsOfWhatPlaysOtherwiseThanItsFilesSay)
{
    std::vector<uint8_t> cutShort = PlayableWav(16000, 1000);
    PutLE32(cutShort.data() + 40, 32000);  // a second of sound declared, 2000 bytes there
    const std::string tone = WriteFile("tone.wav", PlayableWav(16000, 10));
    std::filesystem::create_directory(Path("other"));
    const struct {
        const char* label;
        std::vector<std::string> files;
        std::string warning;
    } cases[] = {
        {"a data chunk past the file's end",
         {WriteFile("cut.wav", cutShort)},
         "warning: " + Path("cut.wav") +
             ": its \"data\" chunk at byte 36 declares 32000 bytes of sound, but the file ends after 2000: it plays "
             "cut short, 0.06 s of 1.00 s\n"},
        {"two files of one name",
         {tone, WriteFile("other/tone.wav", PlayableWav(8000, 10))},
         "warning: " + Path("other/tone.wav") +
             ": entry 1 is named 'tone' as entry 0 is: 'play tone' plays entry 0, this one only by its index\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"oda", "pack", "--force", Path("out.oda")};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const CommandResult pack = Run(args);
        EXPECT_EQ(pack.exitStatus, 0);
        EXPECT_THAT(pack.err, HasSubstr(c.warning));
        EXPECT_THAT(pack.out, HasSubstr("wrote " + Path("out.oda")));
    }
    // check says it again of the archive, whose every entry plays all the same.
    ASSERT_EQ(Run({"oda", "pack", "--force", Path("cut.oda"), Path("cut.wav")}).exitStatus, 0);
    const CommandResult check = Run({"oda", "check", Path("cut.oda")});
    EXPECT_EQ(check.exitStatus, 0);
    EXPECT_THAT(check.out, HasSubstr("every entry plays"));
    EXPECT_THAT(check.err, HasSubstr("warning: entry 0 (cut): its \"data\" chunk at byte 36 declares 32000 bytes"));
    // One file packed once is nothing to warn of, nor a file written to a pipe, whose sizes are
    // the largest its writer could put there.
    std::vector<uint8_t> piped = PlayableWav(16000, 1000);
    PutLE32(piped.data() + 4, 0x7FFFF024);
    PutLE32(piped.data() + 40, 0x7FFFF000);
    EXPECT_EQ(Run({"oda", "pack", "--force", Path("out.oda"), tone, WriteFile("piped.wav", piped)}).err, "");
}

// Peak level in [0, 1] of 16-bit or 8-bit mono samples.
double PeakLevel(const std::vector<uint8_t>& samples, uint16_t bits)
{
    double peak = 0;
    for (size_t i = 0; i + bits / 8 <= samples.size(); i += bits / 8) {
        const double level =
            bits == 16 ? static_cast<int16_t>(samples[i] | samples[i + 1] << 8) / 32768.0 : (samples[i] - 128) / 128.0;
        peak = std::max(peak, fabs(level));
    }
    return peak;
}

size_t Count(const std::string& text, const std::string& fragment)
{
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

// Runs `quavertell` with standard output and standard error on a terminal of its own; what the
// terminal showed, and the exit status through `exitStatus`.
std::string RunOnTerminal(const std::vector<std::string>& args, int* exitStatus)
{
    std::vector<char*> argv = {const_cast<char*>(QUAVERTELL_COMMAND)};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof(buffer))) > 0;) {
        shown.append(buffer, static_cast<size_t>(got));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

TEST_F(OdaCommandTest, ConvertTurnsA44100HzStereoFileIntoWhatTheAgentPlays)
{
    // One second of 440 Hz in the left channel at 0.6 and silence in the right: the mono mix is
    // their mean, 0.3, where a file taken from one channel or summed would peak at 0.6.
    std::vector<int16_t> frames;
    for (int i = 0; i < 44100; ++i) {
        frames.push_back(static_cast<int16_t>(lrint(0.6 * 32767 * sin(2 * M_PI * 440.0 * i / 44100))));
        frames.push_back(0);
    }
    const std::string stereo = WriteFile("stereo.wav", MakeWav16(44100, 2, frames));

    struct Target {
        std::vector<std::string> options;
        const char* format;
        uint32_t rate;
        uint16_t bits;
    };
    const Target targets[] = {
        {{"--convert"}, "16000 Hz 16-bit mono", 16000, 16},
        {{"--convert", "--format", "8k8"}, "8000 Hz 8-bit mono", 8000, 8},
        {{"--convert", "--quality", "best"}, "16000 Hz 16-bit mono", 16000, 16},
        {{"--convert", "--quality=fast", "--format", "8k8"}, "8000 Hz 8-bit mono", 8000, 8},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.format);
        const std::string archive = Path("converted.oda");
        std::filesystem::remove(archive);
        std::vector<std::string> args = {"oda", "pack"};
        args.insert(args.end(), target.options.begin(), target.options.end());
        args.insert(args.end(), {archive, stereo});
        const CommandResult pack = Run(args);
        ASSERT_EQ(pack.exitStatus, 0) << pack.err;
        EXPECT_THAT(pack.out, HasSubstr("converted from 44100 Hz stereo"));

        const CommandResult list = Run({"oda", "list", archive});
        EXPECT_THAT(ListRow(list.out, 0), HasSubstr(target.format));
        EXPECT_THAT(ListRow(list.out, 0), HasSubstr("1.00 s"));
        EXPECT_THAT(ListRow(list.out, 0), HasSubstr("STATUS_COMPLETED"));

        const std::string out = Path("out");
        std::filesystem::remove_all(out);
        ASSERT_EQ(Run({"oda", "extract", archive, out}).exitStatus, 0);
        const std::vector<uint8_t> wav = ReadFile(out + "/stereo.wav");
        WavSound sound;
        WavDiagnostic why;
        ASSERT_EQ(sound.Load(wav.data(), static_cast<uint32_t>(wav.size()), &why), WAV_OK);
        EXPECT_EQ(why.formatTag, 1);
        EXPECT_EQ(why.channels, 1);
        EXPECT_EQ(why.samplingRate, target.rate);
        EXPECT_EQ(why.bitsPerSample, target.bits);
        // One second, as the input, give or take the converter's rounding of the last frame.
        EXPECT_NEAR(sound.BytesLeft(), target.rate * target.bits / 8, target.bits / 8);
        // The samples alone: an odd number of 8-bit ones is followed by RIFF's pad byte.
        const std::vector<uint8_t> samples(wav.begin() + WAV_CANONICAL_HEADER_SIZE,
                                           wav.begin() + WAV_CANONICAL_HEADER_SIZE + sound.BytesLeft());
        EXPECT_NEAR(PeakLevel(samples, target.bits), 0.3, 0.03);
    }
}

// What a file is, when its first bytes tell, is said where a WAV file or an archive was wanted.
TEST_F(OdaCommandTest, AFileOfAnotherKindIsNamedForWhatItIs)
{
    auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        std::string packed;  // what `oda pack` says of it, after "<file>: refused: "
        std::string listed;  // what `oda list` says of it as an archive, after "<file>: not an ODA archive: "
    };
    const Case cases[] = {
        {"song.mp3", bytes("ID3\x04\x00rest of a tag"),
         "an MP3 file, not a WAV file the agent plays (--convert converts it)",
         "it is an MP3 file ('quavertell oda pack --convert ARCHIVE.oda "},
        {"frame.mp3",
         {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0},
         "an MP3 file, not a WAV file",
         "it is an MP3 file ('quavertell oda pack --convert ARCHIVE.oda "},
        {"voice.ogg", bytes("OggS\x00\x02 the rest"),
         "an Ogg file, not a WAV file the agent plays (--convert converts it)", "it is an Ogg file"},
        {"voice.flac", bytes("fLaC\x00\x00\x00\x22"),
         "a FLAC file, not a WAV file the agent plays (--convert converts it)", "it is a FLAC file"},
        {"tune.mid", MidiFile(), "", "it is MIDI data ('quavertell oda pack ARCHIVE.oda "},
        {"tone.wav", PlayableWav(8000, 10), "", "it is a WAV file ('quavertell oda pack ARCHIVE.oda "},
        {"notes.txt", bytes("hello\n"), "not a WAV file (RIFF WAVE) or MIDI data (MThd)", "bad magic"},
        {"sounds.oda", RawArchive({}), "an ODA archive itself, not a sound to pack", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        const std::string path = WriteFile(test.file, test.bytes);
        if (!test.packed.empty()) {
            const CommandResult pack = Run({"oda", "pack", Path("out.oda"), path});
            EXPECT_EQ(pack.exitStatus, 1);
            EXPECT_THAT(pack.err, HasSubstr(path + ": refused: " + test.packed));
        }
        if (!test.listed.empty()) {
            const CommandResult list = Run({"oda", "list", path});
            EXPECT_EQ(list.exitStatus, 2);
            EXPECT_THAT(list.err, HasSubstr(path + ": not an ODA archive: " + test.listed));
        }
    }
}

TEST_F(OdaCommandTest, AConvertedSourceIsDescribedByItsContainerAndEncoding)
{
    // Half a second of 44100 Hz stereo FLAC, written by libsndfile.
    const std::string flac = Path("voice.flac");
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(flac.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(44100, 0);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(8000 * sin(i * 0.05));
    ASSERT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    const CommandResult pack = Run({"oda", "pack", "--convert", Path("voice.oda"), flac});
    EXPECT_EQ(pack.exitStatus, 0) << pack.err;
    EXPECT_THAT(pack.out, HasSubstr("voice.flac: converted from 44100 Hz stereo FLAC, Signed 16 bit PCM to 16000 Hz "
                                    "16-bit mono"));
}

TEST_F(OdaCommandTest, ListNamesGivesOneNameALineForScriptsAndCompletion)
{
    const std::string archive = WriteFile("named.oda", RawArchive({{"WAVE", "chime", PlayableWav(8000, 10)},
                                                                   {"MIDI", "two words", MidiFile()},
                                                                   {"WAVE", "bell\x1b", PlayableWav(8000, 10)}}));
    const CommandResult names = Run({"oda", "list", "--names", archive});
    EXPECT_EQ(names.exitStatus, 0) << names.err;
    EXPECT_EQ(names.out, "chime\ntwo words\nbell\\x1B\n");  // a control byte never reaches the terminal
    EXPECT_EQ(Run({"oda", "list", "--names", Path("none.oda")}).exitStatus, 2);
}

// An output whose name says another format than the one written is refused, unless --force.
TEST_F(OdaCommandTest, AnOutputNamedForAnotherFormatIsRefusedUnlessForced)
{
    const std::string wav = WriteFile("beep.wav", PlayableWav(8000, 100));
    const std::string archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "beep", PlayableWav(8000, 100)}}));
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        // The arguments swapped, as tar's often are.
        {{"oda", "pack", Path("beep2.wav"), wav},
         Path("beep2.wav"),
         "the archive to write, '" + Path("beep2.wav") + "': its name says a WAV file, not an ODA archive"},
        {{"oda", "pack", Path("x.MP3"), wav}, Path("x.MP3"), "its name says an MP3 file, not an ODA archive"},
        {{"play", "--archive", archive, "--out", Path("x.mp3"), "0"},
         Path("x.mp3"),
         "--out '" + Path("x.mp3") + "': its name says an MP3 file, not a WAV file (--force writes it all the same)"},
        {{"play", "--archive", archive, "--trace", Path("t.wav"), "0"},
         Path("t.wav"),
         "--trace '" + Path("t.wav") + "': its name says a WAV file, not a JSON file"},
        {{"play", "--archive", archive, "--report", Path("r.json"), "0"},
         Path("r.json"),
         "--report '" + Path("r.json") + "': its name says a JSON file, not an HTML page"},
        {{"play", "--archive", archive, "--record", Path("s.wav"), "0"},
         Path("s.wav"),
         "--record '" + Path("s.wav") + "': its name says a WAV file, not a session recording (--force writes it"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        const CommandResult refused = Run(test.args);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_THAT(refused.err, HasSubstr(test.message));
        EXPECT_FALSE(std::filesystem::exists(test.output));
        std::vector<std::string> forced = test.args;
        forced.insert(forced.begin() + (forced[0] == "oda" ? 2 : 1), "--force");
        const CommandResult written = Run(forced);
        EXPECT_EQ(written.exitStatus, 0) << written.err;
        EXPECT_TRUE(std::filesystem::exists(test.output));
    }
    // Names that say nothing else are taken as they are.
    EXPECT_EQ(Run({"oda", "pack", Path("sounds"), wav}).exitStatus, 0);
    EXPECT_EQ(Run({"play", "--archive", archive, "--out", Path("played.raw.wav"), "-q", "0"}).exitStatus, 0);
}

TEST_F(OdaCommandTest, ConversionShowsHowFarItHasComeOnATerminalOnly)
{
    const std::string long_ = WriteFile("long.wav", MakeWav16(44100, 2, std::vector<int16_t>(44100 * 2 * 3, 1000)));
    int exitStatus = -1;
    const std::string shown = RunOnTerminal({"oda", "pack", "--convert", Path("a.oda"), long_}, &exitStatus);
    EXPECT_EQ(exitStatus, 0) << shown;
    // Shown at once, rewritten as it goes, and at the end with how fast it went; cleared then.
    EXPECT_GE(Count(shown, "\r\x1b[Kconverting " + long_ + ": "), 2u);
    EXPECT_THAT(shown, ContainsRegex("\r\x1b\\[Kconverting " + long_ +
                                     ": 100% of 0:03 at [0-9.]+x real time, 0:00 left\r\x1b\\[K"));
    EXPECT_THAT(shown, HasSubstr("long.wav: converted from 44100 Hz stereo"));

    const CommandResult piped = Run({"oda", "pack", "--convert", Path("b.oda"), long_});
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
}

TEST_F(OdaCommandTest, AnInterruptedPackLeavesTheOldArchiveAndNoTemporaryFile)
{
    // A minute of 44100 Hz stereo takes the best converter a while; the temporary file the
    // archive is written as exists from before the conversion starts.
    const std::string input = WriteFile("long.wav", Wav16(44100, 2, 44100 * 60));
    const std::vector<uint8_t> previous = RawArchive({{"WAVE", "old", PlayableWav(16000, 10)}});
    const std::string archive = WriteFile("sounds.oda", previous);
    Started pack = Start({"oda", "pack", "--convert", "--quality", "best", archive, input}, Streams());
    auto temporaryFiles = [this] {
        size_t found = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
            found += entry.path().filename().string().find(".tmp-") != std::string::npos ? 1 : 0;
        }
        return found;
    };
    while (temporaryFiles() == 0) {
        usleep(1000);  // the wall clock of a real process, polled
    }
    ASSERT_EQ(kill(pack.pid, SIGINT), 0);
    const CommandResult stopped = Wait(pack);
    EXPECT_EQ(stopped.signal, SIGINT) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr("stopped by SIGINT"));
    EXPECT_THAT(stopped.err, Not(HasSubstr("refused")));  // stopped, not refused: the file may well convert
    EXPECT_EQ(ReadFile(archive), previous);
    EXPECT_EQ(temporaryFiles(), 0u);
}

std::vector<uint8_t> LoopingListHeader()
{
    std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0x5d, 0x01, 0, 0,   'W', 'A', 'V', 'E', 'L',
                                  'I', 'S', 'T', 10,  0,    0,    0, 'a', 'b', 'c', 'd', 0xf7};
    bytes.resize(40, 0xff);
    return bytes;
}

TEST_F(OdaCommandTest, ConvertStillRefusesWhatItCannotDecodeOrResample)
{
    const RefusedFile cases[] = {
        {"not audio", "notes.txt", {'h', 'i'}, "notes.txt: refused: libsndfile cannot read it: "},
        {"empty", "empty.wav", {}, "empty.wav: refused: it is empty"},
        // 16000 Hz is more than 256 times 50 Hz, past what is taken for a rate meant.
        {"rate", "hum.wav", Wav16(50, 1, 100),
         "hum.wav: refused: cannot resample 50 Hz to 16000 Hz: the ratio lies outside 1/256 to 256"},
        // Each refused from its header, before any of it is decoded: converted, the 4 MB file at
        // 1 Hz would be 128 GB, and the one at 63 Hz 4.3 GB, more than an archive holds.
        {"one hertz", "slow.wav", Wav16(1, 1, 100), "slow.wav: refused: cannot resample 1 Hz"},
        {"one hertz, 4 MB", "long.wav", Wav16(1, 1, 2000000), "long.wav: refused: cannot resample 1 Hz"},
        {"result too large", "huge.wav", MakeWav8(63, std::vector<uint8_t>(8500000, 128)),
         "huge.wav: refused: converted, its 4317460318 bytes of samples would not fit in an archive"},
        // A LIST chunk of an unknown kind whose subchunk claims more than the list holds: libsndfile
        // never finishes its header, so the trial read in a child process gives up on it.
        {"header libsndfile never finishes", "loops.wav", LoopingListHeader(),
         "loops.wav: refused: libsndfile does not finish reading its header (malformed)"},
    };
    const std::string archive = Path("a.oda");
    for (const RefusedFile& refused : cases) {
        SCOPED_TRACE(refused.label);
        const CommandResult pack =
            Run({"oda", "pack", "--convert", archive, WriteFile(refused.fileName, refused.bytes)});
        EXPECT_EQ(pack.exitStatus, 1);
        EXPECT_THAT(pack.err, HasSubstr(refused.reason));
        EXPECT_FALSE(std::filesystem::exists(archive));
    }
}

TEST_F(OdaCommandTest, ExtractWritesUnsafeNamesUnderIndexNamesInsideTheDirectory)
{
    const std::vector<uint8_t> sound = PlayableWav(8000, 100);
    const std::vector<std::string> unsafe = {"../x", Path("abs"),          "a/b", "", ".", "..", "bad\x01name",
                                             "x..y", std::string(128, 'A')};
    std::vector<RawEntry> entries;
    for (const std::string& name : unsafe) {
        entries.push_back({"WAVE", name, sound});
    }
    entries.push_back({"WAVE", "fine", sound});
    entries.push_back({"WAVE", "entry-0", sound});  // the name the first unsafe entry is given
    const std::string archive = WriteFile("unsafe.oda", RawArchive(entries));
    const std::string out = Path("deep/out");

    const CommandResult extract = Run({"oda", "extract", archive, out});
    ASSERT_EQ(extract.exitStatus, 0) << extract.err;
    std::set<std::string> expected = {"fine.wav", "entry-0.wav", "entry-10.wav"};
    for (size_t i = 0; i < unsafe.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string safe = "entry-" + std::to_string(i) + ".wav";
        expected.insert(safe);
        EXPECT_THAT(extract.err, HasSubstr("warning: entry " + std::to_string(i) + ": name"));
        EXPECT_EQ(ReadFile(out + "/" + safe), sound);
    }
    EXPECT_THAT(extract.err, HasSubstr("entry 10: entry-0.wav is already entry 0's; writing it as entry-10.wav"));
    EXPECT_THAT(extract.err, HasSubstr("bad\\x01name"));  // shown escaped, never raw
    EXPECT_EQ(FilesIn(out), expected);
    EXPECT_FALSE(std::filesystem::exists(Path("deep/x.wav")));
    EXPECT_FALSE(std::filesystem::exists(Path("abs.wav")));
    EXPECT_FALSE(std::filesystem::exists(Path("deep/out/a")));
}

TEST_F(OdaCommandTest, NamesAreShownAsTheyAreOnUtf8TerminalsAndEscapedWhereTheyWouldActOnOne)
{
    struct Case {
        std::string name;
        std::string ascii;  // shown in the C locale
        std::string utf8;   // shown in a UTF-8 locale
        bool safe;          // extracted under its own name
    };
    const Case cases[] = {
        {"bell\x07", "bell\\x07", "bell\\x07", false},
        {"del\x7f", "del\\x7F", "del\\x7F", false},
        {"csi\x9b"
         "2J",
         "csi\\x9B2J", "csi\\x9B2J", true},  // not UTF-8
        {"c1csi\xc2\x9b"
         "2J",
         "c1csi\\xC2\\x9B2J", "c1csi\\xC2\\x9B2J", true},  // U+009B acts too
        {"h\xc3\xa9llo w\xc3\xb6rld", "h\\xC3\\xA9llo w\\xC3\\xB6rld", "h\xc3\xa9llo w\xc3\xb6rld", true},
        {"cut\xc3", "cut\\xC3", "cut\\xC3", true},
        {"overlong\xc0\xaf", "overlong\\xC0\\xAF", "overlong\\xC0\\xAF", true},
        {"back\\slash", "back\\x5Cslash", "back\\x5Cslash", true},
    };
    std::vector<RawEntry> entries;
    for (const Case& test : cases) {
        entries.push_back({"WAVE", test.name, PlayableWav(8000, 10)});
    }
    const std::string archive = WriteFile("names.oda", RawArchive(entries));
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 locale" : "C locale");
        const std::vector<std::string> locale = {utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"};
        const std::string out = Path(utf8 ? "utf8" : "c");
        const CommandResult list = Run({"oda", "list", archive}, locale);
        ASSERT_EQ(list.exitStatus, 0) << list.err;
        const CommandResult extract = Run({"oda", "extract", archive, out}, locale);
        ASSERT_EQ(extract.exitStatus, 0) << extract.err;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::string& shown = utf8 ? cases[i].utf8 : cases[i].ascii;
            SCOPED_TRACE(shown);
            EXPECT_THAT(ListRow(list.out, i), HasSubstr(shown));
            const std::string entry = "entry " + std::to_string(i) + ": ";
            EXPECT_THAT(cases[i].safe ? extract.out : extract.err, HasSubstr(entry));
            EXPECT_THAT(cases[i].safe ? extract.out : extract.err, HasSubstr(shown));
            if (cases[i].safe) {
                EXPECT_TRUE(std::filesystem::exists(out + "/" + cases[i].name + ".wav"));
            }
        }
        if (!utf8) {
            for (const std::string& text : {list.out, extract.out, extract.err}) {
                for (unsigned char c : text) {
                    EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == '\n') << static_cast<int>(c);
                }
            }
        }
    }
}

TEST_F(OdaCommandTest, ColumnsStayAlignedForWideAndAccentedNames)
{
    // Four columns each: four ASCII letters, four accented letters, two wide characters.
    const std::vector<std::string> names = {"abcd", "\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab", "\xe5\x90\x8d\xe5\x89\x8d"};
    std::vector<RawEntry> entries;
    for (const std::string& name : names) {
        entries.push_back({"WAVE", name, PlayableWav(8000, 10)});
    }
    const CommandResult list = Run({"oda", "list", WriteFile("wide.oda", RawArchive(entries))}, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const size_t column = ListRow(list.out, 0).find("STATUS_");
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THAT(ListRow(list.out, i), HasSubstr(names[i]));
        EXPECT_EQ(ListRow(list.out, i).find("STATUS_"), column + names[i].size() - 4) << list.out;
    }
}

TEST_F(OdaCommandTest, AListingTooLongToKeepLaysOutEveryRowAlike)
{
    // The first pass over the directory keeps its rows' cells up to 16 MiB and the second reads
    // the entries past that again: 600,000 zeroed entries, about 37 bytes of cells each, pass the
    // bound. The last one alone has a name, which widens its column for every row before it, kept
    // or read again.
    const uint32_t count = 600000;
    const std::string archive = WriteFile("long.oda", RawArchive({}, count));
    std::filesystem::resize_file(archive, ODA_HEADER_SIZE + uint64_t{ODA_ENTRY_SIZE} * count);
    const std::string name = "the-last-entry";
    {
        std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(ODA_HEADER_SIZE + uint64_t{ODA_ENTRY_SIZE} * (count - 1) + ODA_ENTRY_NAME);
        file.write(name.data(), static_cast<std::streamsize>(name.size()));
    }
    const CommandResult list = Run({"oda", "list", archive});
    ASSERT_EQ(list.exitStatus, 0) << list.err;

    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_EQ(lines.size(), count + 2);
    const size_t indexWidth = std::to_string(count - 1).size();
    const size_t nameColumn = lines[0].find("name");
    ASSERT_EQ(lines[1].substr(0, indexWidth), std::string(indexWidth - 1, ' ') + "0");
    const std::string after = lines[1].substr(indexWidth);  // the same in every row but the last
    ASSERT_EQ(after.substr(nameColumn - indexWidth, name.size()), std::string(name.size(), ' ')) << lines[1];
    for (uint32_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        std::string expected = std::string(indexWidth - index.size(), ' ') + index + after;
        if (i == count - 1) {
            expected.replace(nameColumn, name.size(), name);
        }
        ASSERT_EQ(lines[i + 1], expected) << "row " << i;
    }
    EXPECT_EQ(lines.back(), std::to_string(count) + " entries, 0.00 s in all");
}

TEST_F(OdaCommandTest, AnEntryOf2GiBOrMoreIsListedWithItsSize)
{
    // A sparse file: the entry's data are a hole that reads as zeros.
    const uint64_t size = uint64_t(1) << 31;
    std::vector<uint8_t> directory = RawArchive({{"MIDI", "huge", {}}});
    PutLE32(&directory[64 + 136], static_cast<uint32_t>(size));  // the entry's data size
    const std::string archive = WriteFile("huge.oda", directory);
    std::filesystem::resize_file(archive, directory.size() + size);

    const CommandResult list = Run({"oda", "list", archive});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_THAT(ListRow(list.out, 0), HasSubstr(" 2147483648 "));

#if !defined(__SANITIZE_ADDRESS__)
    // Without address space to map the file the command says so and exits, rather than
    // aborting. (The sanitizers reserve more address space than the limit allows.)
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    struct rlimit limited = previous;
    limited.rlim_cur = uint64_t(1) << 30;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const CommandResult starved = Run({"oda", "list", archive});
    ASSERT_EQ(setrlimit(RLIMIT_AS, &previous), 0);
    EXPECT_EQ(starved.exitStatus, 2);
    EXPECT_THAT(starved.err, HasSubstr("cannot read '" + archive + "': Cannot allocate memory"));
#endif
}

TEST_F(OdaCommandTest, ExtractOverwritesOnlyWithForceAndNeverThroughALink)
{
    const std::vector<uint8_t> sound = PlayableWav(16000, 600);
    const std::string archive = Path("a.oda");
    ASSERT_EQ(Run({"oda", "pack", archive, WriteFile("chime.wav", sound)}).exitStatus, 0);
    const std::string out = Path("out");
    ASSERT_EQ(Run({"oda", "extract", archive, out}).exitStatus, 0);

    const std::vector<uint8_t> edited = {'m', 'i', 'n', 'e'};
    WriteFile("out/chime.wav", edited);
    const CommandResult again = Run({"oda", "extract", archive, out});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_THAT(again.err, HasSubstr(out + "/chime.wav exists"));
    EXPECT_THAT(again.err, HasSubstr("--force"));
    EXPECT_EQ(ReadFile(out + "/chime.wav"), edited);

    // A link in the directory is replaced, not written through.
    const std::string victim = WriteFile("victim", edited);
    std::filesystem::remove(out + "/chime.wav");
    std::filesystem::create_symlink(victim, out + "/chime.wav");
    const CommandResult forced = Run({"oda", "extract", "--force", archive, out});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(ReadFile(victim), edited);
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/chime.wav"));
    EXPECT_EQ(ReadFile(out + "/chime.wav"), sound);

    // A folder of the file's name is not a file --force would replace.
    std::filesystem::remove(out + "/chime.wav");
    std::filesystem::create_directory(out + "/chime.wav");
    for (const bool force : {false, true}) {
        const CommandResult folder = Run(force ? std::vector<std::string>{"oda", "extract", "--force", archive, out}
                                               : std::vector<std::string>{"oda", "extract", archive, out});
        EXPECT_EQ(folder.exitStatus, 1);
        EXPECT_THAT(folder.err, HasSubstr(out + "/chime.wav is a folder; not overwritten\n"));
    }
}

TEST_F(OdaCommandTest, CheckAndListReportEveryProblemWithItsEntry)
{
    std::vector<uint8_t> noData = PlayableWav(16000, 10);
    noData.resize(36);  // "RIFF", "WAVE" and "fmt " only
    noData[4] = 28;
    const std::vector<RawEntry> entries = {
        {"WAVE", "good", PlayableWav(16000, 600)},
        {"WAVE", "loud", Wav16(22050, 1, 100)},
        {"WAVE", "far", PlayableWav(16000, 10), 1 << 20},
        {"WAVE", std::string(128, 'Z'), PlayableWav(8000, 10)},
        {"WAVE", "tune", MidiFile()},
        {"WAVE", "hollow", noData},
        {"MIDI", "song", MidiFile()},
    };
    const std::string archive = WriteFile("broken.oda", RawArchive(entries));

    const CommandResult check = Run({"oda", "check", archive});
    EXPECT_EQ(check.exitStatus, 1);
    const std::vector<std::string> expected = {
        "entry 1 (loud): STATUS_INVALID_WAV: 22050 Hz, not 8000 or 16000 Hz",
        "entry 2 (far): data outside the archive",
        "entry 3: name not terminated within its 128 bytes",
        "entry 4 (tune): STATUS_INVALID_WAV: not a WAV file (it does not begin with \"RIFF\")",
        "entry 5 (hollow): STATUS_INVALID_WAV: no sound (no \"data\" chunk with samples before the chunks end at byte "
        "36)",
        "entry 6 (song): STATUS_INVALID_WAV: a MIDI entry, which the agent plays as a WAV file",
        archive + ": 6 problems in 7 entries",
    };
    const std::vector<std::string> lines = Lines(check.out);
    ASSERT_EQ(lines.size(), expected.size()) << check.out;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_THAT(lines[i], HasSubstr(expected[i]));
    }

    // Data outside the archive are part of it that cannot be read: list lists the rest and fails.
    const CommandResult list = Run({"oda", "list", archive});
    EXPECT_EQ(list.exitStatus, 1);
    EXPECT_EQ(list.err, "quavertell oda list: entry 2 (far): data outside the archive\n");
    EXPECT_THAT(ListRow(list.out, 0), HasSubstr("STATUS_COMPLETED"));
    EXPECT_THAT(ListRow(list.out, 1), HasSubstr("22050 Hz 16-bit mono"));
    EXPECT_THAT(ListRow(list.out, 1), HasSubstr("STATUS_INVALID_WAV"));
    EXPECT_THAT(ListRow(list.out, 2), HasSubstr("STATUS_INVALID_COMMAND"));
    EXPECT_THAT(ListRow(list.out, 3), HasSubstr("(unterminated)"));
    EXPECT_THAT(ListRow(list.out, 3), HasSubstr("STATUS_COMPLETED"));
    EXPECT_THAT(ListRow(list.out, 6), HasSubstr("STATUS_INVALID_WAV"));

    // The same answers as JSON, each field as --help documents it.
    const CommandResult listJson = Run({"oda", "list", "--json", archive});
    EXPECT_EQ(listJson.exitStatus, 1);
    const nlohmann::json listed = nlohmann::json::parse(listJson.out);
    EXPECT_EQ(listed["archive"], archive);
    EXPECT_EQ(listed["count"], 7);
    EXPECT_TRUE(listed["missing"].is_null());
    const nlohmann::json& rows = listed["entries"];
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], nlohmann::json::parse(R"({"index":0,"type":"WAVE","name":"good","nameBytes":null,"size":1244,
        "formatTag":1,"rate":16000,"bits":16,"channels":1,"format":"16000 Hz 16-bit mono","seconds":0.0375,
        "status":1,"statusName":"STATUS_COMPLETED","refusal":null})"));
    EXPECT_EQ(rows[1]["rate"], 22050);
    EXPECT_EQ(rows[1]["statusName"], "STATUS_INVALID_WAV");
    EXPECT_THAT(rows[1]["refusal"].get<std::string>(), HasSubstr("22050 Hz, not 8000 or 16000 Hz"));
    EXPECT_TRUE(rows[2]["size"].is_null());
    EXPECT_EQ(rows[2]["status"], 4);
    EXPECT_TRUE(rows[3]["name"].is_null());
    EXPECT_EQ(rows[6]["type"], "MIDI");
    EXPECT_EQ(rows[6]["status"], 5);
    EXPECT_TRUE(rows[6]["seconds"].is_null());

    const CommandResult checkJson = Run({"oda", "check", "--json", archive});
    EXPECT_EQ(checkJson.exitStatus, 1);
    const nlohmann::json checked = nlohmann::json::parse(checkJson.out);
    EXPECT_EQ(checked["everyEntryPlays"], false);
    const nlohmann::json& problems = checked["problems"];
    ASSERT_EQ(problems.size(), 6u);
    EXPECT_EQ(problems[0], nlohmann::json::parse(R"({"index":1,"name":"loud","nameBytes":null,"status":5,
        "statusName":"STATUS_INVALID_WAV","problem":"22050 Hz, not 8000 or 16000 Hz, in the \"fmt \" chunk at byte 12; the agent plays mono PCM at 8000 Hz 8-bit or 16000 Hz 16-bit"})"));
    EXPECT_EQ(problems[2]["index"], 3);
    EXPECT_TRUE(problems[2]["status"].is_null());
    EXPECT_EQ(problems[5]["name"], "song");
}

TEST_F(OdaCommandTest, ADirectoryPastTheEndIsReportedNotRead)
{
    const std::string archive =
        WriteFile("short.oda", RawArchive({{"WAVE", "only", PlayableWav(8000, 10)}}, 0xFFFFFFFF));

    const CommandResult check = Run({"oda", "check", archive});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_THAT(check.out, HasSubstr("entries 1 to 4294967294 lie past the end of the archive"));

    const CommandResult list = Run({"oda", "list", archive});
    EXPECT_EQ(list.exitStatus, 1);
    EXPECT_THAT(ListRow(list.out, 0), HasSubstr("STATUS_COMPLETED"));
    EXPECT_EQ(Lines(list.out).size(), 3u);
    EXPECT_EQ(Lines(list.out)[2], "1 entry, 0.00 s in all");
    EXPECT_THAT(list.err, HasSubstr("past the end of the archive"));
}

TEST_F(OdaCommandTest, TheDemoArchiveListsAndChecksClean)
{
    const CommandResult list = Run({"oda", "list", QUAVERTELL_DEMO_ARCHIVE});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_GE(lines.size(), 6u);
    ASSERT_LE(lines.size(), 8u);
    EXPECT_THAT(list.out, HasSubstr("8000 Hz 8-bit mono"));
    EXPECT_THAT(list.out, HasSubstr("16000 Hz 16-bit mono"));
    EXPECT_THAT(lines.back(), ContainsRegex("^[0-9]+ entries, [0-9.]+ s in all$"));
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_THAT(lines[i], HasSubstr("STATUS_COMPLETED"));
    }

    const CommandResult check = Run({"oda", "check", QUAVERTELL_DEMO_ARCHIVE});
    EXPECT_EQ(check.exitStatus, 0) << check.out;
}

TEST_F(OdaCommandTest, TheDemoArchiveIsTheSameEveryTimeItIsMade)
{
    const std::string again = Path("demo.oda");
    const std::string command = std::string(QUAVERTELL_MAKE_DEMO) + " " + again;
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(again), ReadFile(QUAVERTELL_DEMO_ARCHIVE));
}

}  // namespace

namespace {

// A name of bytes that are not UTF-8 shows in JSON as its escape, the same text as a name made of
// the escape's characters: "nameBytes" tells them apart.
TEST_F(OdaCommandTest, JsonGivesTheBytesOfANameThatIsNotUtf8)
{
    const std::string raw = "bad\xFF\xFE";
    const std::string lookalike = "bad\\xFF\\xFE";
    const std::string archive = WriteFile(
        "names.oda", RawArchive({{"WAVE", raw, PlayableWav(8000, 10)}, {"WAVE", lookalike, PlayableWav(8000, 10)}}));
    const CommandResult list = Run({"oda", "list", "--json", archive});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const nlohmann::json listed = nlohmann::json::parse(list.out);
    const nlohmann::json& entries = listed["entries"];
    EXPECT_EQ(entries[0]["name"], entries[1]["name"]);
    EXPECT_EQ(entries[0]["nameBytes"], "626164fffe");
    EXPECT_TRUE(entries[1]["nameBytes"].is_null());

    const CommandResult extract = Run({"oda", "extract", "--json", archive, Path("out")});
    ASSERT_EQ(extract.exitStatus, 0) << extract.err;
    EXPECT_EQ(nlohmann::json::parse(extract.out)["extracted"][0]["nameBytes"], "626164fffe");
}

struct ExtractChoiceCase {
    const char* name;
    std::vector<std::string> args;  // after "oda extract"; "@A@" the archive, "@O@" the output
    int exitStatus;
    std::vector<std::string> files;  // in the output directory afterwards
    const char* said;                // on standard error; "" for nothing
};

void PrintTo(const ExtractChoiceCase& test, std::ostream* out) { *out << test.name; }

class ExtractChoiceTest : public OdaCommandTest, public ::testing::WithParamInterface<ExtractChoiceCase> {};

// Entries by index or name, each once; one entry to a file of its own; and the words that name
// nothing, refused before anything is written.
TEST_P(ExtractChoiceTest, WritesTheEntriesNamedAndOnlyThose)
{
    const ExtractChoiceCase& test = GetParam();
    const std::string archive = WriteFile(
        "a.oda", RawArchive({{"WAVE", "chime", PlayableWav(16000, 600)}, {"WAVE", "beep", PlayableWav(8000, 100)}}));
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    std::vector<std::string> args = {"oda", "extract"};
    for (std::string arg : test.args) {
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"@A@", archive}, {"@O@", out}}) {
            if (arg.compare(0, mark.size(), mark) == 0) {
                arg.replace(0, mark.size(), path);
            }
        }
        args.push_back(arg);
    }
    const CommandResult extract = Run(args);
    EXPECT_EQ(extract.exitStatus, test.exitStatus) << extract.err;
    const std::set<std::string> files(test.files.begin(), test.files.end());
    EXPECT_EQ(FilesIn(out), files);
    if (test.said[0] != '\0') {
        EXPECT_THAT(extract.err, HasSubstr(test.said));
    }
    if (files.count("one.wav") != 0) {
        EXPECT_EQ(ReadFile(out + "/one.wav"), PlayableWav(8000, 100));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ExtractChoiceTest,
    ::testing::Values(
        ExtractChoiceCase{"Every", {"@A@", "@O@"}, 0, {"chime.wav", "beep.wav"}, ""},
        ExtractChoiceCase{"ByIndex", {"@A@", "@O@", "1"}, 0, {"beep.wav"}, ""},
        ExtractChoiceCase{"ByNameEachOnce", {"@A@", "@O@", "chime", "0", "chime"}, 0, {"chime.wav"}, ""},
        ExtractChoiceCase{"UnknownName", {"@A@", "@O@", "beep", "chim"}, 2, {}, "no entry named 'chim'"},
        ExtractChoiceCase{"IndexPastTheEnd", {"@A@", "@O@", "2"}, 2, {}, "no entry 2: "},
        ExtractChoiceCase{"OneToAFile", {"-o", "@O@/one.wav", "@A@", "beep"}, 0, {"one.wav"}, ""},
        ExtractChoiceCase{"OneToAFileNeedsOneEntry", {"-o", "@O@/one.wav", "@A@", "0", "1"}, 2, {}, "one ENTRY"},
        ExtractChoiceCase{
            "DashIsNoDirectory", {"@A@", "-"}, 2, {}, "'-o - ENTRY' writes one entry to standard output"}),
    [](const ::testing::TestParamInfo<ExtractChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(OdaCommandTest, OneEntryGoesToStandardOutputAndAnOldFileOnlyWithForce)
{
    const std::vector<uint8_t> beep = PlayableWav(8000, 100);
    const std::string archive = WriteFile("a.oda", RawArchive({{"WAVE", "beep", beep}}));
    const CommandResult piped = Run({"oda", "extract", "-o", "-", archive, "beep"});
    ASSERT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(std::vector<uint8_t>(piped.out.begin(), piped.out.end()), beep);

    // From an archive on standard input to standard output: two streams, not one file.
    Streams streams;
    streams.input = archive;
    Started fromInput = Start({"oda", "extract", "-o", "-", "-", "beep"}, streams);
    const CommandResult throughPipes = Wait(fromInput);
    ASSERT_EQ(throughPipes.exitStatus, 0) << throughPipes.err;
    EXPECT_EQ(std::vector<uint8_t>(throughPipes.out.begin(), throughPipes.out.end()), beep);

    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    const std::string old = WriteFile("old.wav", mine);
    const CommandResult kept = Run({"oda", "extract", "-o", old, archive, "0"});
    EXPECT_EQ(kept.exitStatus, 2);
    EXPECT_THAT(kept.err, HasSubstr("exists; not overwritten (--force overwrites it)"));
    EXPECT_EQ(ReadFile(old), mine);
    // A link to the old file leads to it as its name does.
    const std::string link = Path("link.wav");
    std::filesystem::create_symlink(old, link);
    const CommandResult throughLink = Run({"oda", "extract", "-o", link, archive, "0"});
    EXPECT_EQ(throughLink.exitStatus, 2);
    EXPECT_THAT(throughLink.err, HasSubstr("exists; not overwritten (--force overwrites it)"));
    EXPECT_EQ(ReadFile(old), mine);
    ASSERT_EQ(Run({"oda", "extract", "--force", "-o", old, archive, "0"}).exitStatus, 0);
    EXPECT_EQ(ReadFile(old), beep);
}

// What stops an extraction half-way: the disk full, the archive cut short under it, the process
// killed. Each old file is then as it was or wholly the new one, never cut or gone.
enum Interruption { DISK_FULL, ARCHIVE_TRUNCATED, PROCESS_KILLED };

struct InterruptionCase {
    const char* name;
    Interruption interruption;
    const char* size;  // of the small file system extracted into
    size_t entries;
    size_t entryBytes;
};

void PrintTo(const InterruptionCase& test, std::ostream* out) { *out << test.name; }

class ExtractInterruptedTest : public OdaCommandTest, public ::testing::WithParamInterface<InterruptionCase> {
protected:
    // A tmpfs of `size` on `dir`, in a mount namespace of this test's process (each test runs in
    // a process of its own), so that it is gone when the test ends. False with the reason.
    static bool MountSmallFileSystem(const std::string& dir, const char* size, std::string& why)
    {
        std::filesystem::create_directory(dir);
        const std::string options = std::string("size=") + size;
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = std::string("cannot mount a small tmpfs here: ") + strerror(errno);
            return false;
        }
        return true;
    }
};

TEST_P(ExtractInterruptedTest, LeavesEveryOldFileWholeOrWhollyNew)
{
    const InterruptionCase& test = GetParam();
    const std::string out = Path("small");
    std::string why;
    if (!MountSmallFileSystem(out, test.size, why)) {
        GTEST_SKIP() << why;
    }
    std::vector<RawEntry> entries;
    std::vector<std::vector<uint8_t>> olds;
    for (size_t i = 0; i < test.entries; ++i) {
        const std::string name = "e" + std::to_string(i);
        entries.push_back({"WAVE", name, PlayableWav(16000, test.entryBytes / 2)});
        olds.push_back(std::vector<uint8_t>(64 + i % 7, static_cast<uint8_t>('a' + i % 26)));
        WriteFile("small/" + name + ".wav", olds.back());
    }
    const std::string archive = WriteFile("a.oda", RawArchive(entries));
    const uint64_t directoryEnd = 64 + 144 * test.entries;

    Streams streams;
    streams.output = "/dev/null";
    Started command = Start({"oda", "extract", "--force", archive, out}, streams);
    if (test.interruption != DISK_FULL) {
        // Once the first old file is replaced, the archive is cut to its directory or the
        // command killed: real time, with a generous bound.
        const std::string first = out + "/e0.wav";
        for (int waited = 0; waited < 10000 && ReadFile(first) == olds[0]; ++waited) {
            usleep(1000);
        }
        if (test.interruption == ARCHIVE_TRUNCATED) {
            ASSERT_EQ(truncate(archive.c_str(), static_cast<off_t>(directoryEnd)), 0);
        } else {
            kill(command.pid, SIGKILL);
        }
    }
    const CommandResult extract = Wait(command);
    if (test.interruption == DISK_FULL) {
        EXPECT_EQ(extract.exitStatus, 1) << extract.err;
    } else if (test.interruption == ARCHIVE_TRUNCATED) {
        // Cut while it wrote, or after it was done on a quick machine: never killed by it.
        EXPECT_TRUE(extract.exitStatus == 0 || extract.exitStatus == 1) << extract.signal << ": " << extract.err;
    }

    size_t replaced = 0;
    for (size_t i = 0; i < test.entries; ++i) {
        const std::vector<uint8_t> now = ReadFile(out + "/e" + std::to_string(i) + ".wav");
        const bool isOld = now == olds[i];
        EXPECT_TRUE(isOld || now == entries[i].data) << "e" << i << ": " << now.size() << " bytes";
        replaced += isOld ? 0 : 1;
    }
    EXPECT_GT(replaced, 0u);
    for (const std::string& name : FilesIn(out)) {
        // A killed process may leave its temporary file; nothing else may.
        const bool temporary = name.find(".tmp-") != std::string::npos;
        EXPECT_TRUE(name[0] == 'e' && (!temporary || test.interruption == PROCESS_KILLED)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Interruptions, ExtractInterruptedTest,
                         ::testing::Values(InterruptionCase{"DiskFull", DISK_FULL, "256k", 4, 80000},
                                           InterruptionCase{"ArchiveTruncated", ARCHIVE_TRUNCATED, "64m", 200, 100000},
                                           InterruptionCase{"ProcessKilled", PROCESS_KILLED, "64m", 200, 100000}),
                         [](const ::testing::TestParamInfo<InterruptionCase>& info) {
                             return std::string(info.param.name);
                         });

// An archive of 256 MiB, almost all a hole, whose header declares 0xFFFFFFFF entries: every
// subcommand finishes with the heap it has when it needs no more than a fixed amount, whatever
// the count. (The file is mapped, so the limit is on the heap, not on the address space.)
TEST_F(OdaCommandTest, ASparseArchiveOfAHugeCountTakesMemoryBoundedByTheFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more heap than the limit allows";
#else
    const std::string archive = WriteFile("sparse.oda", RawArchive({}, 0xFFFFFFFF));
    std::filesystem::resize_file(archive, uint64_t{256} << 20);
    const std::string inFile = std::to_string(((uint64_t{256} << 20) - 64) / 144);

    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &previous), 0);
    struct rlimit limited = previous;
    limited.rlim_cur = uint64_t{256} << 20;
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &limited), 0);
    struct Subcommand {
        std::vector<std::string> args;
        int exitStatus;
        const char* said;
    };
    const Subcommand subcommands[] = {
        {{"oda", "list", archive}, 1, "past the end of the archive"},
        {{"oda", "list", "--json", archive}, 1, "past the end of the archive"},
        {{"oda", "check", archive}, 1, ""},
        {{"play", "--archive", archive}, 2, "give the entries to play"},
        {{"oda", "extract", archive, Path("out")}, 1, "nothing extracted"},
    };
    std::vector<CommandResult> results;
    for (const Subcommand& subcommand : subcommands) {
        Streams streams;
        streams.output = "/dev/null";
        Started command = Start(subcommand.args, streams);
        results.push_back(Wait(command));
    }
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &previous), 0);
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(subcommands[i].args[1]);
        EXPECT_EQ(results[i].exitStatus, subcommands[i].exitStatus) << results[i].err;
        EXPECT_THAT(results[i].err, HasSubstr(subcommands[i].said));
        EXPECT_THAT(results[i].err, Not(HasSubstr("memory")));
    }
    EXPECT_THAT(results[0].err, HasSubstr("entries " + inFile + " to 4294967294 lie past the end"));
    EXPECT_FALSE(std::filesystem::exists(Path("out")));
#endif
}

}  // namespace

namespace {

// A conversion goes to the archive's file as it is made: converting a sound to ten times the
// output takes no more memory than converting it to one time.
TEST_F(OdaCommandTest, ConversionMemoryDoesNotGrowWithTheOutput)
{
    long peakKiB[2] = {};
    const size_t frames[2] = {3000, 30000};  // at 63 Hz: 5 MB and 50 MB of 16000 Hz samples
    for (int i = 0; i < 2; ++i) {
        const std::string input = WriteFile("low" + std::to_string(i) + ".wav", Wav16(63, 1, frames[i]));
        const std::string archive = Path("low" + std::to_string(i) + ".oda");
        peakKiB[i] = PeakResidentKiB({"oda", "pack", "--convert", "--quality", "fast", archive, input});
        ASSERT_GT(peakKiB[i], 0);
        const uint64_t size = std::filesystem::file_size(archive);
        EXPECT_GT(size, frames[i] * 16000 / 63 * 2);
    }
    // Held whole, the larger archive is 50 MB, and more than once over as it is made; a few MiB
    // either way are the allocator's and the page cache's on a busy machine.
    EXPECT_LT(std::labs(peakKiB[1] - peakKiB[0]), 16 * 1024)
        << "converting adds " << peakKiB[0] << " KiB for 5 MB and " << peakKiB[1] << " KiB for 50 MB";
}

}  // namespace
