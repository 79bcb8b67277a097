// How long a Stop takes, in every state a phone can leave the server in: from
// the Stop until the port is free, and until the Start's thread has ended (the
// receiver has joined it). Loopback TCP and a sink that only counts; p50 and max
// over the runs of each state.
//   stop_bench [RUNS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net_client.h"
#include "receiver/receiver_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

net::Ipv4Endpoint loopback(std::uint16_t port) { return {{127, 0, 0, 1}, port}; }

// Accepts every keystroke at once and passes none on, so no typing time enters the figures.
struct CountingSink : InputSink {
    std::optional<Refusal> check(std::span<const Keystroke>) override { return std::nullopt; }
    Sent send(std::span<const Keystroke> keystrokes) override { return {keystrokes.size(), {}}; }
};

// Phones that keep to their script until the socket fails or the run ends.
struct Phones {
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    // Connections held open without a thread; closing them is all the clean-up they need.
    std::vector<net::Socket> idle;
    ~Phones() {
        // The flag ends each script after its current step. A step blocked in a send returns only
        // once its socket fails or drains, which is why main ends the server before this
        // destructor joins the threads.
        running = false;
        idle.clear();
        for (auto& t : threads) t.join();
    }
    // Each script runs on its own thread with its own copy of step, so state captured in a step,
    // such as a byte count, lasts from call to call and is not shared. A false from step ends the
    // script.
    void script(std::uint16_t port, std::function<bool(net::Socket&)> step) {
        threads.emplace_back([this, port, step] {
            auto s = net::connect_tcp(loopback(port));
            if (!s) return;
            while (running && step(s.value())) {
            }
        });
    }
};

struct State {
    const char* name;
    std::function<void(Phones&, std::uint16_t)> set_up;
};

const State STATES[] = {
    {"waiting", [](Phones&, std::uint16_t) {}},
    {"idle phone",
     [](Phones& p, std::uint16_t port) {
         p.idle.push_back(net::connect_tcp(loopback(port)).value());
     }},
    {"phone sending fast",
     [](Phones& p, std::uint16_t port) {
         p.script(port, [](net::Socket& s) { return net::send_all(s, "4006381333931\n").ok(); });
     }},
    {"phone mid-line",
     [](Phones& p, std::uint16_t port) {
         // Six digits and no LF, so the Stop finds a line begun but not finished.
         auto s = net::connect_tcp(loopback(port)).value();
         (void)net::send_all(s, "400638");
         p.idle.push_back(std::move(s));
     }},
    {"trickling phone",
     [](Phones& p, std::uint16_t port) {
         // One byte every 20 ms and never an LF: the line stays open while data keeps arriving,
         // about five bytes during the settling time.
         p.script(port, [](net::Socket& s) {
             std::this_thread::sleep_for(20ms);
             return net::send_all(s, "7").ok();
         });
     }},
    {"1 GiB line",
     [](Phones& p, std::uint16_t port) {
         // The count is raised before the test, so the chunk that would reach 1 GiB is not sent:
         // 16383 chunks of 64 KiB go out at most, with no LF among them.
         p.script(port, [sent = std::size_t{0}](net::Socket& s) mutable {
             static const std::string chunk(64 * 1024, 'x');
             sent += chunk.size();
             return sent < (std::size_t{1} << 30) && net::send_all(s, chunk).ok();
         });
     }},
    {"phones queued",
     [](Phones& p, std::uint16_t port) {
         for (int i = 0; i < 6; ++i) p.idle.push_back(net::connect_tcp(loopback(port)).value());
     }},
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::printf("%-20s %22s %22s\n", "state", "port free p50/max ms", "thread ended p50/max ms");
    for (const State& state : STATES) {
        std::vector<double> freed, ended;
        for (int run = 0; run < runs; ++run) {
            std::uint16_t port = 0;
            {
                // Opened only to have the kernel choose a port number. The listener closes at the
                // end of this block, so that the app can bind the same port.
                auto probe = net::open_tcp_listener(loopback(0), 1);
                port = net::local_endpoint(probe.value()).value().port;
            }
            // Set by the callback in the options, which holds it by reference; it is declared
            // before app so that it outlives the app's thread.
            std::atomic<bool> listening{false};
            ServerOptions options{
                loopback(port),
                [](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
                    return std::unique_ptr<InputSink>(std::make_unique<CountingSink>());
                },
                [&](const net::Ipv4Endpoint&) { listening = true; }};
            // Held by pointer so that the destruction, which joins the thread, can be timed at a
            // chosen point.
            auto app = std::make_unique<ReceiverApp>(
                [] {
                    // A fixed address keeps the search for the local address out of the run.
                    return ChosenAddress{"127.0.0.1", {}, {}};
                },
                options);
            app->start_server();
            while (!listening) std::this_thread::sleep_for(1ms);
            // Made after the server listens, so that the connects find an open port, and anew for
            // each run, so that no connection carries over.
            Phones phones;
            state.set_up(phones, port);
            std::this_thread::sleep_for(100ms);  // let the state settle in

            // Both figures count from here, so the thread's time includes the wait for the port.
            const auto t0 = Clock::now();
            app->stop_server();
            while (!net::open_tcp_listener(loopback(port), 1).ok()) std::this_thread::yield();
            // The port counts as free once a new listener can be opened on it; that trial listener
            // is a temporary and closes at once.
            freed.push_back(ms(Clock::now() - t0));
            app.reset();  // joins the Start's thread
            ended.push_back(ms(Clock::now() - t0));
        }
        std::sort(freed.begin(), freed.end());
        std::sort(ended.begin(), ended.end());
        // The p50 is the element at half the size: of 10 sorted runs, index 5, the upper of the
        // two middle values.
        std::printf("%-20s %10.2f / %-10.2f %10.2f / %-10.2f\n", state.name,
                    freed[freed.size() / 2], freed.back(), ended[ended.size() / 2], ended.back());
    }
    return 0;
}
