#include "keyboard/desktop/text_confirm.h"

#include <string>
#include <string_view>

#include "base/stop_wait.h"
#include "base/utf8.h"
#include "keyboard/margins.h"

namespace {

constexpr const char* A11Y_BUS = "org.a11y.Bus";
constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* REGISTRY_PATH = "/org/a11y/atspi/registry";
constexpr const char* TEXT_CHANGED =
    "type='signal',interface='org.a11y.atspi.Event.Object',member='TextChanged'";
using margins::text_confirm::CALL_TIMEOUT;

std::u32string decoded(std::string_view s) {
    std::u32string out;
    for (std::size_t pos = 0; pos < s.size();) out += utf8::next(s, pos);
    return out;
}

}  // namespace

std::unique_ptr<TextConfirm> TextConfirm::listen(sd_bus* session, std::size_t window) {
    // Every accessible program asks the session bus for this address too
    // (which starts the accessibility bus where nobody did yet).
    bus::Message reply;
    const char* address = nullptr;
    if (sd_bus_call_method(session, A11Y_BUS, "/org/a11y/bus", A11Y_BUS, "GetAddress", nullptr,
                           &reply.m, "") < 0 ||
        sd_bus_message_read(reply.m, "s", &address) < 0 || !address || !*address)
        return nullptr;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    std::unique_ptr<TextConfirm> out(new TextConfirm(bus, window));
    if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return nullptr;
    (void)sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT.count());
    // Heard before the programs are asked to tell.
    if (sd_bus_add_match(bus, &out->match_.s, TEXT_CHANGED, on_text_changed, out.get()) < 0)
        return nullptr;
    bus::Message registered;
    if (sd_bus_call_method(bus, REGISTRY, REGISTRY_PATH, REGISTRY, "RegisterEvent", nullptr,
                           &registered.m, "s", "object:text-changed:insert") < 0)
        return nullptr;
    out->thread_ = std::jthread([self = out.get()](std::stop_token stop) { self->read(stop); });
    return out;
}

TextConfirm::~TextConfirm() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    match_.s = sd_bus_slot_unref(match_.s);
    // Gone from the bus, the registry forgets what we asked for, and the
    // programs stop telling.
    sd_bus_flush_close_unref(bus_);
}

int TextConfirm::on_text_changed(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<TextConfirm*>(data);
    const char* kind = nullptr;
    std::int32_t offset = 0, length = 0;
    const char* text = nullptr;
    // "insert", or "insert:system" and the like from some toolkits.
    if (sd_bus_message_read(m, "sii", &kind, &offset, &length) < 0 ||
        std::string_view(kind).substr(0, 6) != "insert" ||
        sd_bus_message_read(m, "v", "s", &text) < 0 || !text)
        return 0;
    const char* sender = sd_bus_message_get_sender(m);
    const std::u32string took = decoded(text);
    {
        std::lock_guard lock(self->mutex_);
        if (!self->window_.took(took, sender ? sender : "")) return 0;
    }
    self->changed_.notify_all();
    return 0;
}

void TextConfirm::read(std::stop_token stop) {
    StopWait wait(stop);
    // Until the Stop, or the bus fails (then no window confirms any more).
    if (bus::process_until(bus_, wait, StopWait::Clock::time_point::max(), [] { return false; }) ==
        bus::Pumped::stopped)
        return;
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    changed_.notify_all();
}

void TextConfirm::sent(char32_t types, bool unreported) {
    std::lock_guard lock(mutex_);
    window_.sent(types, unreported);
}

bool TextConfirm::confirming() {
    std::lock_guard lock(mutex_);
    return !gone_ && window_.confirming();
}

std::size_t TextConfirm::room() {
    std::lock_guard lock(mutex_);
    return window_.room();
}

bool TextConfirm::wait_all_taken(std::stop_token stop, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (gone_ || !window_.confirming()) return false;
    return changed_.wait_until(lock, stop, deadline, [&] {
        return gone_ || window_.all_taken();
    }) && !gone_;
}

TextConfirm::Room TextConfirm::wait_for_room(std::stop_token stop, Clock::time_point deadline,
                                             std::size_t needed) {
    std::unique_lock lock(mutex_);
    const bool woke = changed_.wait_until(lock, stop, deadline,
                                          [&] { return gone_ || window_.room() >= needed; });
    if (stop.stop_requested()) return Room::stopped;
    if (gone_) return Room::gone;
    if (woke) return Room::room;
    window_.stalled();
    return Room::silent;
}
