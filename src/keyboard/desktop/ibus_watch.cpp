#include "keyboard/desktop/ibus_watch.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "keyboard/margins.h"

namespace {

constexpr const char* INPUT_CONTEXT = "org.freedesktop.IBus.InputContext";
// The Shell's calls for its keys, and every answer IBus gives (an answer
// names no method: the ones to the calls seen are picked out by serial).
// IBus hands such copies to any rule; a D-Bus daemon only to rules that ask
// to eavesdrop, which IBus takes and ignores.
constexpr const char* RULES[] = {
    "type='method_call',interface='org.freedesktop.IBus.InputContext',member='ProcessKeyEvent',"
    "eavesdrop='true'",
    "type='method_return',eavesdrop='true'",
    "type='error',eavesdrop='true'",
};
constexpr const char* DBUS = "org.freedesktop.DBus";
constexpr const char* DBUS_PATH = "/org/freedesktop/DBus";
using margins::ibus::CALL_TIMEOUT;

bool matches(const ImKey& key, const ImCall& call) {
    return key.by == ImKey::By::keysym ? call.keyval == key.value : call.keycode == key.value;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::ostringstream out;
    out << f.rdbuf();
    return out.str();
}

std::string machine_id() {
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        std::string id = read_file(path);
        while (!id.empty() && std::strchr(" \t\r\n", id.back())) id.pop_back();
        while (!id.empty() && std::strchr(" \t\r\n", id.front())) id.erase(0, 1);
        if (!id.empty()) return id;
    }
    return "machine-id";  // IBus's own name where neither file is there
}

std::string config_dir() {
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return c;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// The address in the file, where the daemon that wrote it still runs.
std::optional<IbusAddress> running(const std::string& path) {
    const auto found = parse_ibus_address_file(read_file(path));
    if (!found || found->pid <= 0 || kill(static_cast<pid_t>(found->pid), 0) != 0)
        return std::nullopt;
    return found;
}

}  // namespace

void ImAnswers::sent(ImKey key) { keys_.push_back({key, std::nullopt, false}); }

bool ImAnswers::call(const ImCall& call) {
    if (call.state & IBUS_RELEASE_MASK) return false;
    if (matched_ >= keys_.size() || !matches(keys_[matched_].key, call)) return false;
    keys_[matched_++].call = call;
    return true;
}

void ImAnswers::reply(const ImReply& reply) {
    for (std::size_t i = 0; i < matched_; ++i) {
        Key& k = keys_[i];
        if (k.call->serial == reply.reply_serial && k.call->sender == reply.destination) {
            k.answered = true;
            k.passed = reply.passed;
            return;
        }
    }
}

bool ImAnswers::answered() const { return unanswered() == 0; }

std::vector<std::pair<ImKey, bool>> ImAnswers::results() const {
    std::vector<std::pair<ImKey, bool>> out;
    for (const Key& k : keys_)
        if (k.answered) out.emplace_back(k.key, k.passed);
    return out;
}

bool ImAnswers::passed() const {
    for (const Key& k : keys_)
        if (k.passed) return true;
    return false;
}

std::size_t ImAnswers::unanswered() const {
    std::size_t n = 0;
    for (const Key& k : keys_) n += k.answered ? 0 : 1;
    return n;
}

void ImAnswers::forget() {
    keys_.clear();
    matched_ = 0;
}

std::string ibus_address_file_name(std::string_view machine_id, const char* wayland_display,
                                   const char* display) {
    std::string host = "unix", number = "0";
    if (wayland_display) {
        number = wayland_display;
    } else if (display) {
        const std::string_view d = display;
        const auto colon = d.find(':');
        host = std::string(d.substr(0, colon));
        if (colon != std::string_view::npos) {
            const std::string_view rest = d.substr(colon + 1);
            number = std::string(rest.substr(0, rest.find('.')));
        }
        if (host.empty()) host = "unix";
    }
    return std::string(machine_id) + "-" + host + "-" + number;
}

std::optional<IbusAddress> parse_ibus_address_file(std::string_view text) {
    IbusAddress out;
    constexpr std::string_view ADDRESS = "IBUS_ADDRESS=", PID = "IBUS_DAEMON_PID=";
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('#')) continue;
        if (line.starts_with(ADDRESS)) {
            out.address = std::string(line.substr(ADDRESS.size()));
        } else if (line.starts_with(PID)) {
            out.pid = std::strtol(std::string(line.substr(PID.size())).c_str(), nullptr, 10);
        }
    }
    if (out.address.empty()) return std::nullopt;
    return out;
}

Result<std::string, std::string> find_ibus_address() {
    if (const char* a = std::getenv("IBUS_ADDRESS"); a && *a) return std::string(a);
    const std::string folder = config_dir() + "/ibus/bus";
    std::string path;
    if (const char* f = std::getenv("IBUS_ADDRESS_FILE"); f && *f)
        path = f;
    else
        path = folder + "/" +
               ibus_address_file_name(machine_id(), std::getenv("WAYLAND_DISPLAY"),
                                      std::getenv("DISPLAY"));
    if (auto found = running(path)) return std::move(found->address);
    // A receiver started without the desktop's display names (or with
    // another's): the daemon that wrote last and still runs.
    std::optional<IbusAddress> newest;
    struct timespec newest_time {};
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string file = folder + "/" + e->d_name;
            struct stat st {};
            if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const bool newer = !newest || st.st_mtim.tv_sec > newest_time.tv_sec ||
                               (st.st_mtim.tv_sec == newest_time.tv_sec &&
                                st.st_mtim.tv_nsec > newest_time.tv_nsec);
            if (!newer) continue;
            if (auto found = running(file)) {
                newest = std::move(found);
                newest_time = st.st_mtim;
            }
        }
        closedir(dir);
    }
    if (newest) return std::move(newest->address);
    return fail(std::string("no running ibus-daemon's address in ") + folder);
}

IbusWatch::IbusWatch(sd_bus* bus) : bus_(bus) {}

IbusWatch::~IbusWatch() {
    for (bus::Slot& s : rules_) s.s = sd_bus_slot_unref(s.s);
    filter_.s = sd_bus_slot_unref(filter_.s);
    sd_bus_flush_close_unref(bus_);
}

Result<std::unique_ptr<IbusWatch>, std::string> IbusWatch::connect(const std::string& address,
                                                                   StopWait& wait) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return fail(std::string(std::strerror(-r)));
    std::unique_ptr<IbusWatch> watch(new IbusWatch(bus));
    // IBus's daemon is a bus of its own: it takes Hello and match rules.
    if ((r = sd_bus_set_address(bus, address.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(bus, 1)) < 0 ||
        (r = sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT.count())) < 0 ||
        // Every message that is no answer to a call of ours comes here. The
        // Shell's calls are never answered by us: an error from us would
        // reach the Shell as IBus's answer to its key.
        (r = sd_bus_add_filter(bus, &watch->filter_.s, on_message, watch.get())) < 0 ||
        (r = sd_bus_start(bus)) < 0)
        return fail(std::string(std::strerror(-r)));
    // Connected once IBus knows us (its answer to Hello).
    int error = 0;
    const auto known = [bus] {
        const char* unique = nullptr;
        return sd_bus_get_unique_name(bus, &unique) >= 0 && unique;
    };
    switch (bus::process_until(bus, wait, Clock::now() + CALL_TIMEOUT, known, &error)) {
        case bus::Pumped::done:
            break;
        case bus::Pumped::stopped:
            return fail(std::string("stopped"));
        case bus::Pumped::failed:
            if (error < 0) return fail(std::string(std::strerror(-error)));
            [[fallthrough]];
        case bus::Pumped::timed_out:
            return fail(std::string("IBus did not answer"));
    }
    return watch;
}

int IbusWatch::on_message(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<IbusWatch*>(data);
    std::uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0) return 1;
    if (type == SD_BUS_MESSAGE_METHOD_CALL) {
        if (sd_bus_message_is_method_call(m, INPUT_CONTEXT, "ProcessKeyEvent") > 0) {
            ImCall call;
            const char* sender = sd_bus_message_get_sender(m);
            call.sender = sender ? sender : "";
            if (sd_bus_message_get_cookie(m, &call.serial) >= 0 &&
                sd_bus_message_read(m, "uuu", &call.keyval, &call.keycode, &call.state) >= 0)
                self->called_any_ = self->answers_.call(call) || self->called_any_;
        }
        return 1;
    }
    if (type == SD_BUS_MESSAGE_METHOD_RETURN || type == SD_BUS_MESSAGE_METHOD_ERROR) {
        ImReply reply;
        const char* destination = sd_bus_message_get_destination(m);
        reply.destination = destination ? destination : "";
        int handled = 1;  // ProcessKeyEvent's answer; other answers match no key
        if (type == SD_BUS_MESSAGE_METHOD_RETURN && sd_bus_message_read(m, "b", &handled) >= 0)
            reply.passed = !handled;
        if (sd_bus_message_get_reply_cookie(m, &reply.reply_serial) >= 0)
            self->answers_.reply(reply);
        return 1;
    }
    return 0;  // signals: sd-bus's own (Disconnected) are its to handle
}

// Rules are asked for by hand: sd-bus's own matching knows no "eavesdrop",
// and every message goes through the filter anyway.
Result<void, std::string> IbusWatch::listen(StopWait& wait, Clock::time_point deadline) {
    if (listening_) return {};
    installed_ = 0;
    install_failed_ = false;
    const auto installed = [](sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<IbusWatch*>(data);
        if (sd_bus_message_is_method_error(m, nullptr))
            self->install_failed_ = true;
        else
            ++self->installed_;
        return 1;
    };
    for (std::size_t i = 0; i < std::size(RULES); ++i) {
        const int r = sd_bus_call_method_async(bus_, &rules_[i].s, DBUS, DBUS_PATH, DBUS,
                                               "AddMatch", installed, this, "s", RULES[i]);
        if (r < 0) {
            stop_listening();
            return fail(std::string("no match rule: ") + std::strerror(-r));
        }
    }
    const auto n = static_cast<int>(std::size(RULES));
    int error = 0;
    const bus::Pumped pumped = bus::process_until(
        bus_, wait, deadline, [&] { return install_failed_ || installed_ >= n; }, &error);
    if (pumped != bus::Pumped::done || install_failed_) {
        stop_listening();
        if (install_failed_) return fail(std::string("IBus refused a match rule"));
        if (pumped == bus::Pumped::stopped) return fail(std::string("stopped"));
        if (pumped == bus::Pumped::failed && error < 0)
            return fail(std::string("IBus's bus is gone: ") + std::strerror(-error));
        return fail(std::string("IBus took no match rule"));
    }
    for (bus::Slot& s : rules_) s.s = sd_bus_slot_unref(s.s);
    // Whatever came before the rules' answers (copies of calls from the last
    // time) was taken in before them and is past.
    answers_.forget();
    called_any_ = false;
    listening_ = true;
    return {};
}

void IbusWatch::stop_listening() {
    for (bus::Slot& s : rules_) s.s = sd_bus_slot_unref(s.s);  // answers no longer waited for
    if (installed_ > 0)
        for (const char* rule : RULES) {
            // Not waited for: IBus drops the rule before it looks at the next
            // message, and what came meanwhile is dropped at the next listen().
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_method_call(bus_, &m, DBUS, DBUS_PATH, DBUS, "RemoveMatch") >=
                    0 &&
                sd_bus_message_append(m, "s", rule) >= 0 &&
                sd_bus_message_set_expect_reply(m, 0) >= 0)
                (void)sd_bus_send(bus_, m, nullptr);
            sd_bus_message_unref(m);
        }
    installed_ = 0;
    (void)sd_bus_flush(bus_);
    answers_.forget();
    listening_ = false;
}

IbusWatch::Waited IbusWatch::wait_answered(StopWait& wait, Clock::time_point called_by,
                                           Clock::time_point deadline) {
    const auto done = [this](Waited w) {
        passed_ = answers_.passed();
        results_ = answers_.results();
        answers_.forget();
        return w;
    };
    for (;;) {
        if (answers_.answered()) return done(Waited::answered);
        if (sd_bus_is_open(bus_) <= 0) return done(Waited::lost);
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return done(Waited::lost);
        if (r > 0) continue;
        // Once the Shell called IBus for one of our keys, the input method
        // is in the path: its calls for the others come, however late.
        const auto until = called_any_ ? deadline : std::min(called_by, deadline);
        const StopWait::Woke woke =
            wait.until(sd_bus_get_fd(bus_), until, static_cast<short>(sd_bus_get_events(bus_)));
        if (woke == StopWait::Woke::stopped) return Waited::stopped;
        if (woke == StopWait::Woke::failed) return done(Waited::lost);
        if (woke == StopWait::Woke::timed_out && !called_any_) return done(Waited::not_called);
        if (woke == StopWait::Woke::timed_out && Clock::now() >= deadline)
            return done(Waited::timed_out);
    }
}
