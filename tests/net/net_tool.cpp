// The receiver's network side for tests that run it in network namespaces of
// their own (and under Wine): no window, no keyboard.
//   net_tool address      prints the address the window would show, how it was
//                         chosen, the adapter's name and how long it took
//   net_tool firewall     prints what the firewall says of port 38300 and how
//                         long asking took
//   net_tool watch        prints the address the window shows, then each new one
//                         as the window follows it, until its standard input ends
//   net_tool serve PORT   runs the server on every interface; prints
//                         "listening", then "typed CODE" for each code typed,
//                         until its standard input ends
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/utf8.h"
#include "net/firewall.h"
#include "receiver/address.h"
#include "receiver/receiver_app.h"

namespace {

const char* from_name(ChosenAddress::From f) {
    switch (f) {
        case ChosenAddress::From::probe:
            return "probe";
        case ChosenAddress::From::adapter:
            return "adapter";
        case ChosenAddress::From::none:
            break;
    }
    return "none";
}

// Prints each code as it would have been typed: its characters, then a line at
// its Enter.
class PrintingSink final : public InputSink {
  public:
    std::optional<Refusal> check(std::span<const Keystroke>) override { return std::nullopt; }
    Sent send(std::span<const Keystroke> keystrokes) override {
        for (const Keystroke& k : keystrokes) {
            if (k.kind == Keystroke::Kind::character) {
                utf8::append(line_, static_cast<char32_t>(k.code));
            } else if (k.named() == NamedKey::enter) {
                std::lock_guard lock(out_);
                std::printf("typed %s\n", line_.c_str());
                std::fflush(stdout);
                line_.clear();
            }
        }
        return {keystrokes.size(), {}};
    }

  private:
    static inline std::mutex out_;
    std::string line_;
};

int serve(std::uint16_t port) {
    ServerOptions options;
    options.listen_at = net::Ipv4Endpoint{{0, 0, 0, 0}, port};
    options.open_sink = [](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
        return std::unique_ptr<InputSink>(new PrintingSink);
    };
    options.on_listening = [](const net::Ipv4Endpoint& at) {
        std::printf("listening %u\n", static_cast<unsigned>(at.port));
        std::fflush(stdout);
    };
    options.start_session = [](std::stop_token,
                               const AskingDesktop&) -> Result<KeyboardSession, KeyboardError> {
        return KeyboardSession{};
    };
    ReceiverApp app([] { return ChosenAddress{"", {}, {}}; }, options);
    app.start_server();
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    app.stop_server();
    return 0;
}

// The window's frames, without the window: the address followed as the panel
// follows it, at the window's idle frame rate.
int watch() {
    ReceiverApp app;
    std::printf("address %s\n", app.local_ip.c_str());
    std::fflush(stdout);
    std::atomic<bool> ended{false};
    std::jthread input([&] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        ended = true;
    });
    while (!ended) {
        if (app.follow_address()) {
            std::printf("address %s\n", app.local_ip.c_str());
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!net::start_sockets()) return 2;
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "address") {
        const auto began = std::chrono::steady_clock::now();
        const ChosenAddress a = discover_local_address();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - began);
        std::printf("%s %s %s (%lld us)\n", a.text.c_str(), from_name(a.from), a.adapter.c_str(),
                    static_cast<long long>(took.count()));
        return 0;
    }
    if (verb == "firewall") {
        const auto began = std::chrono::steady_clock::now();
        const net::Inbound verdict = net::check_inbound(38300);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        std::printf("%d %lld ms\n", static_cast<int>(verdict),
                    static_cast<long long>(took.count()));
        return 0;
    }
    if (verb == "watch") return watch();
    if (verb == "serve" && argc > 2) return serve(static_cast<std::uint16_t>(std::atoi(argv[2])));
    std::fputs("usage: net_tool address | firewall | watch | serve PORT\n", stderr);
    return 2;
}
