// Lines through the line reader and handle_connection into a sink, over loopback TCP.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "keyboard/input_sink.h"
#include "net_client.h"
#include "server/connection.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts finished codes (each ends with the Enter click) and stamps the moment the
// text of the latest one reached the sink.
struct CountingSink : InputSink {
    // Both pointers refer to atomics in the Rig, which outlives the sink: the sink is made on the
    // server thread, while the benchmark thread reads the counts.
    std::atomic<std::int64_t>* codes;
    std::atomic<std::int64_t>* text_at_ns;
    std::optional<Refusal> check(std::span<const Keystroke>) override { return std::nullopt; }
    Sent send(std::span<const Keystroke> keystrokes) override {
        // A code arrives as two sends, its text and then the Enter click, so the stamp is stored
        // before the count goes up. The release here pairs with the acquire in wait_codes: whoever
        // sees count n also sees that code's stamp.
        if (keystrokes.front() == Keystroke::key(NamedKey::enter))
            codes->fetch_add(1, std::memory_order_release);
        else
            text_at_ns->store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        return {keystrokes.size(), {}};
    }
};

// One phone connection served on its own thread, as the listener would.
struct Rig {
    std::atomic<std::int64_t> codes{0};
    std::atomic<std::int64_t> text_at_ns{0};
    SharedStatus status{Status{}};
    std::stop_source stop;
    net::Socket phone;
    std::thread server;

    // Port 0 lets the kernel pick a free port, which is read back for the connect. Connect and
    // accept can run one after the other on this thread because the kernel completes the
    // connection in the listen queue.
    Rig() {
        auto listener = net::open_tcp_listener({{127, 0, 0, 1}, 0}, 1).value();
        auto port = net::local_endpoint(listener).value().port;
        phone = net::connect_tcp({{127, 0, 0, 1}, port}).value();
        auto stream = std::move(net::accept_connection(listener).value().stream);
        SinkOpener opener =
            [this](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
            auto s = std::make_unique<CountingSink>();
            s->codes = &codes;
            s->text_at_ns = &text_at_ns;
            return std::unique_ptr<InputSink>(std::move(s));
        };
        // The thread uses status, stop and the counters through this, so the Rig must stay in
        // place until the join.
        server = std::thread([this, opener, s = std::move(stream)]() mutable {
            (void)handle_connection(std::move(s), status, stop.get_token(), opener);
        });
    }
    ~Rig() {
        // The end of the phone's stream is what lets the server thread finish, as nothing here
        // requests a stop; it has to come before the join.
        net::shutdown_send(phone);
        server.join();
    }
    void wait_codes(std::int64_t n) {
        while (codes.load(std::memory_order_acquire) < n) std::this_thread::yield();
    }
};

const std::string CODE = "4006381333931";  // 13 bytes, an EAN-13

void BM_LinesPerSecond(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    std::string chunk;
    for (int i = 0; i < batch; ++i) chunk += CODE + "\n";
    Rig rig;
    std::int64_t sent = 0;
    for (auto _ : state) {
        (void)net::send_all(rig.phone, chunk);
        // The sink's count is never reset, so the target is a running total: with batches of 1000,
        // the third iteration waits for 3000.
        sent += batch;
        rig.wait_codes(sent);
    }
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * static_cast<std::int64_t>(CODE.size() + 1));
}
// Wall time, because much of the work happens on the server thread, which this thread's CPU time
// would leave out.
BENCHMARK(BM_LinesPerSecond)->Arg(1000)->UseRealTime();

// From the client's write of a line to the sink call that types it.
void BM_LineLatency(benchmark::State& state) {
    Rig rig;
    const std::string line = CODE + "\n";
    std::vector<double> us;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        (void)net::send_all(rig.phone, line);
        rig.wait_codes(++n);
        // With one line in flight, the latest stamp belongs to this line. It holds the clock's own
        // ticks, so the time point is rebuilt without conversion.
        const auto typed = Clock::time_point(Clock::duration(rig.text_at_ns.load()));
        us.push_back(std::chrono::duration<double, std::micro>(typed - t0).count());
    }
    std::sort(us.begin(), us.end());
    // Rounds the rank down in the sorted samples: for 20000 of them, p50 reads index 9999 and p99
    // index 19799.
    auto pct = [&](double p) { return us[static_cast<std::size_t>(p * (us.size() - 1))]; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = us.back();
}
BENCHMARK(BM_LineLatency)->Iterations(20000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
