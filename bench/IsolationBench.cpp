// What an object in a process of its own costs per delivery: the host carrying one message to
// the object's process and waiting for its entry to end (BM_IsolatedDelivery), against the bare
// round trip of the same channel between two processes, a packet there and one back (the limit).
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
    int ends[2];
    if (!MakeChannel(ends)) {
        state.SkipWithError("no channel");
        return;
    }
    const pid_t echo = fork();
    if (echo == 0) {
        close(ends[0]);
        static ChannelPacket packet;
        while (ReceivePacket(ends[1], &packet)) {
            packet.length = 0;
            if (!SendPacket(ends[1], packet)) break;
        }
        _exit(0);
    }
    close(ends[1]);
    static ChannelPacket there;
    static ChannelPacket back;
    there.step = CHANNEL_DELIVER;
    there.length = DELIVERY_BYTES;
    for (auto _ : state) {
        if (!SendPacket(ends[0], there) || !ReceivePacket(ends[0], &back)) {
            state.SkipWithError("the echo process is gone");
            break;
        }
    }
    close(ends[0]);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_ChannelRoundTrip);

void BM_IsolatedDelivery(benchmark::State& state)
{
    SilentSink sink;
    HostSettings settings;
    settings.isolate = true;
    HostPlatform platform(settings, sink);
    OID oid = oINVALID_OID;
    if (platform.Loader().Load(QUAVERTELL_LISTENING_IMAGE_PATH, &oid) != oSUCCESS) {
        state.SkipWithError("the listening image did not load");
        return;
    }
    MessageRuntime& runtime = platform.Runtime();
    OSystemEventMessage message = {};
    message.header.type = oMSG_SYSTEM_EVENT;
    const OServiceEntry listen = {oid, SELECTOR_LISTEN};
    for (auto _ : state) {
        runtime.Post(listen, &message, DELIVERY_BYTES);
        runtime.DeliverNext();
    }
    if (sink.lines > 0) state.SkipWithError("the run logged");
}
BENCHMARK(BM_IsolatedDelivery);

}  // namespace
