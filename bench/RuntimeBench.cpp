// Benchmarks of the agent's real object image in the host runtime, with the host speaker driver
// and controller of `quavertell play`: one whole ready event (the speaker's tick, the agent's
// ready entry filling and sending a buffer, the speaker's notify and hand-back), and the way from
// a command's notify to the first pieces queued at the speaker.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/AllocationCount.h"
#include "bench/BenchSounds.h"
#include "host/objects/PlaySession.h"
#include "sounddata/SoundArchive.h"

namespace {

// Entry 0 a long 16-bit sound, entry 1 one of two pieces: a command for it queues both of its
// pieces at once and is over two ticks later.
const int32_t LONG_SOUND = 0;
const int32_t SHORT_SOUND = 1;

// Commands the controller keeps, reserved up front so that queueing one allocates nothing.
const int COMMANDS_KEPT = 1 << 18;

// Counts log lines; a benchmark whose run logs anything reports an error instead of a figure.
class CountingSink : public LogSink {
public:
    void WriteLine(OID, int, const char*) override { ++lines; }
    int lines = 0;
};

// The benchmarks' archive in a temporary file, removed again at the end.
class ArchiveFileOnDisk {
public:
    ArchiveFileOnDisk()
    {
        fixtures::ArchiveBuilder builder;
        builder.Entry(ODA_TYPE_WAVE, "long", benchsounds::LongSound(benchsounds::HIGH));
        builder.Entry(ODA_TYPE_WAVE, "short", benchsounds::SoundFile(benchsounds::HIGH, 2));
        const fixtures::Bytes bytes = builder.Build();
        char name[] = "/tmp/quavertell-bench-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        written_ = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) close(fd);
    }
    ~ArchiveFileOnDisk() { unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }
    bool Written() const { return written_; }

private:
    std::string path_;
    bool written_;
};

// A started play session on the virtual clock.
class Session {
public:
    explicit Session(const ArchiveFileOnDisk& archive) : session_(Settings(archive), sink_) {}

    // An error text for SkipWithError, or null when the session runs.
    const char* Start(const ArchiveFileOnDisk& archive)
    {
        if (!archive.Written()) return "cannot write the archive file";
        if (session_.Start() != oSUCCESS) return "the session does not start";
        return nullptr;
    }
    const char* Error() const { return sink_.lines > 0 ? "the run logged an error" : nullptr; }

    PlaySession& Play() { return session_; }
    MessageRuntime& Runtime() { return session_.Platform().Runtime(); }

private:
    static PlaySettings Settings(const ArchiveFileOnDisk& archive)
    {
        PlaySettings settings;
        settings.imagePath = QUAVERTELL_IMAGE_PATH;
        settings.archivePath = archive.Path();
        settings.controller.capacity = COMMANDS_KEPT;
        return settings;
    }

    CountingSink sink_;
    PlaySession session_;
};

// One piece period per iteration, starting just after a tick, so that each fires one tick and
// delivers all it causes. The controller has commands for the long sound queued, each sent on
// the result of the one before, so a sound that ends is followed at once by the next: one
// command's work in every 312 pieces.
// A subscriber to the session's events that only counts them.
class EventCounter : public SessionSubscriber {
public:
    void Published(const SessionEvent&) override { ++events; }
    int64_t events = 0;
};

// The ready events of the long sound, with `subscriber` (null: none) on the session's events.
void ReadyEvents(benchmark::State& state, EventCounter* subscriber)
{
    ArchiveFileOnDisk archive;
    Session session(archive);
    if (subscriber != nullptr) session.Play().Events().Subscribe(*subscriber);
    if (const char* error = session.Start(archive)) {
        state.SkipWithError(error);
        return;
    }
    const int commands = COMMANDS_KEPT;
    for (int i = 0; i < commands; ++i) session.Play().SendCommand(AGENT_ID_SOUND, LONG_SOUND, 0);
    MessageRuntime& runtime = session.Runtime();
    // Two sounds played whole first: the shared-memory store has then made every block that
    // records in flight at a sound's end take.
    const HostController& controller = session.Play().Controller();
    runtime.RunUntil([&] { return controller.ResultsReceived() >= 2; }, INT64_MAX / 2);

    if (subscriber != nullptr) subscriber->events = 0;
    const AllocationCounter allocations;
    for (auto _ : state) {
        runtime.RunFor(SPEAKER_PIECE_PERIOD);
    }
    allocations.Report(state);
    if (controller.CommandsSent() >= commands) {
        state.SkipWithError("the queued commands ran out");
    } else if (const char* error = session.Error()) {
        state.SkipWithError(error);
    }
    state.counters["pieces"] = benchmark::Counter(static_cast<double>(session.Play().Driver().RecordsAccepted()));
    if (subscriber != nullptr) {
        state.counters["events"] =
            benchmark::Counter(static_cast<double>(subscriber->events), benchmark::Counter::kAvgIterations);
    }
}

void BM_ReadyEvent(benchmark::State& state) { ReadyEvents(state, nullptr); }
BENCHMARK(BM_ReadyEvent);

// The same with a subscriber that counts every event: what the stream costs once someone
// listens, divided by the events counter for the cost of one event.
void BM_ReadyEventCounted(benchmark::State& state)
{
    EventCounter counter;
    ReadyEvents(state, &counter);
}
BENCHMARK(BM_ReadyEventCounted);

// What an empty timed window measures: the part of the two clock readings that falls inside it,
// taken out of each window so that the figure is the work's alone. The least of many readings is
// the clock's own cost, without the interruptions that lengthen some of them.
double ClockReadingCost()
{
    double least = 1.0;
    for (int i = 0; i < 10000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = std::chrono::steady_clock::now();
        least = std::min(least, std::chrono::duration<double>(end - start).count());
    }
    return least;
}

// Timed from the delivery of the agent's command notify until the speaker driver has queued the
// sound's pieces. In between, untimed, the sound plays out and its result comes back, which
// leaves the agent ready for the next command.
void BM_CommandToFirstPiece(benchmark::State& state)
{
    ArchiveFileOnDisk archive;
    Session session(archive);
    if (const char* error = session.Start(archive)) {
        state.SkipWithError(error);
        return;
    }
    PlaySession& play = session.Play();
    MessageRuntime& runtime = session.Runtime();
    const SpeakerDriver& driver = play.Driver();
    const HostController& controller = play.Controller();
    const int64_t forever = INT64_MAX / 2;
    int answered = 0;
    const std::function<bool()> playedOut = [&] {
        return controller.ResultsReceived() >= answered && !driver.IsPlaying();
    };

    // One command played first: the shared-memory store has then made the blocks of its records.
    play.SendCommand(AGENT_ID_SOUND, SHORT_SOUND, 0);
    answered = 1;
    runtime.RunUntil(playedOut, forever);

    const double clockCost = ClockReadingCost();
    const AllocationCounter allocations;
    for (auto _ : state) {
        if (controller.CommandsQueued() == COMMANDS_KEPT) {
            state.SkipWithError("the controller's command list is full");
            break;
        }
        play.SendCommand(AGENT_ID_SOUND, SHORT_SOUND, 0);
        const int queued = driver.RecordsAccepted() + 2;
        answered = controller.ResultsReceived() + 1;

        const auto start = std::chrono::steady_clock::now();
        while (driver.RecordsAccepted() < queued && runtime.DeliverNext()) {}
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(end - start).count() - clockCost));

        runtime.RunUntil(playedOut, forever);
    }
    allocations.Report(state);
    if (const char* error = session.Error()) state.SkipWithError(error);
}
// A fixed number of commands, so that they fit in the controller's reserved list.
BENCHMARK(BM_CommandToFirstPiece)->UseManualTime()->Iterations(200000);

}  // namespace
