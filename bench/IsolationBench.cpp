// What an object in a process of its own costs per delivery: the host carrying one message to
// the object's process and waiting for its entry to end (BM_IsolatedDelivery), against the bare
// round trip of the same channel between two processes, a packet there and one back (the limit);
// and the same delivery with the entries running free (BM_FreeRunningDelivery), where what the
// process sends back comes through its reader thread.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "host/os/HostPlatform.h"
#include "host/os/ObjectChannel.h"

namespace {

const int32_t SELECTOR_LISTEN = 4;  // the listening object's entry
const uint32_t DELIVERY_BYTES = sizeof(OSystemEventMessage);

class SilentSink : public LogSink {
public:
    void WriteLine(OID, int, const char*) override { ++lines; }
    int lines = 0;
};

void BM_ChannelRoundTrip(benchmark::State& state)
{
    ObjectChannel channel;
    if (!channel.Open()) {
        state.SkipWithError("no channel");
        return;
    }
    const pid_t echo = fork();
    if (echo == 0) {
        channel.KeepObjectEnd();
        static ChannelPacket packet;
        while (channel.Receive(&packet) == CHANNEL_RECEIVED && packet.step != CHANNEL_QUIT) {
            packet.length = 0;
            if (!channel.Send(packet)) break;
        }
        _exit(0);
    }
    channel.KeepHostEnd();
    static ChannelPacket there;
    static ChannelPacket back;
    there.step = CHANNEL_DELIVER;
    there.length = DELIVERY_BYTES;
    for (auto _ : state) {
        if (!channel.Send(there) || channel.Receive(&back) != CHANNEL_RECEIVED) {
            state.SkipWithError("the echo process is gone");
            break;
        }
    }
    there.step = CHANNEL_QUIT;
    channel.Send(there);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_ChannelRoundTrip);

// The listening image in a process of its own, and a message for its entry.
struct ListeningRun {
    explicit ListeningRun(const HostSettings& settings) : platform(settings, sink)
    {
        message.header.type = oMSG_SYSTEM_EVENT;
        platform.Loader().Load(QUAVERTELL_LISTENING_IMAGE_PATH, &listen.oid);
    }
    SilentSink sink;
    HostPlatform platform;
    OServiceEntry listen = {oINVALID_OID, SELECTOR_LISTEN};
    OSystemEventMessage message = {};
};

void BM_IsolatedDelivery(benchmark::State& state)
{
    HostSettings settings;
    settings.isolate = true;
    // Every delivery at one instant of the virtual clock, millions of them: no loop.
    settings.loopLimit = 0;
    ListeningRun run(settings);
    if (run.listen.oid == oINVALID_OID) return state.SkipWithError("the listening image did not load");
    MessageRuntime& runtime = run.platform.Runtime();
    for (auto _ : state) {
        runtime.Post(run.listen, &run.message, DELIVERY_BYTES);
        runtime.DeliverNext();
    }
    if (run.sink.lines > 0) state.SkipWithError("the run logged");
}
BENCHMARK(BM_IsolatedDelivery);

void BM_FreeRunningDelivery(benchmark::State& state)
{
    HostSettings settings;
    settings.isolate = true;
    settings.concurrent = true;
    settings.clock = CLOCK_WALL;
    ListeningRun run(settings);
    if (run.listen.oid == oINVALID_OID) return state.SkipWithError("the listening image did not load");
    MessageRuntime& runtime = run.platform.Runtime();
    // From an object: the platform's own messages go in lock-step.
    const OID sender = runtime.AddObject("sender");
    const auto send = [&] { runtime.Send(run.listen, &run.message, DELIVERY_BYTES); };
    for (auto _ : state) {
        runtime.RunAs(sender, send);
        // Hands it over, then serves the entry's end of its method and waits for the entry's end.
        runtime.RunUntilIdle();
    }
    if (run.sink.lines > 0) state.SkipWithError("the run logged");
}
BENCHMARK(BM_FreeRunningDelivery);

}  // namespace
