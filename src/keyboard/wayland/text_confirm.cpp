#include "keyboard/wayland/text_confirm.h"

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace {

constexpr const char* A11Y_BUS = "org.a11y.Bus";
constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* REGISTRY_PATH = "/org/a11y/atspi/registry";
constexpr const char* TEXT_CHANGED =
    "type='signal',interface='org.a11y.atspi.Event.Object',member='TextChanged'";
constexpr std::uint64_t CALL_TIMEOUT_USEC = 2'000'000;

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
    (void)sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_USEC);
    // Heard before the programs are asked to tell.
    if (sd_bus_add_match(bus, &out->match_.s, TEXT_CHANGED, on_text_changed, out.get()) < 0)
        return nullptr;
    bus::Message registered;
    if (sd_bus_call_method(bus, REGISTRY, REGISTRY_PATH, REGISTRY, "RegisterEvent", nullptr,
                           &registered.m, "s", "object:text-changed:insert") < 0)
        return nullptr;
    return out;
}

TextConfirm::~TextConfirm() {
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
    (void)self->window_.took(decoded(text), sender ? sender : "");
    return 0;
}

bool TextConfirm::take_in() {
    int r = 0;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    return r >= 0;
}

StopWait::Woke TextConfirm::wait_for_room(StopWait& wait, Clock::time_point deadline) {
    for (;;) {
        if (!take_in()) return StopWait::Woke::failed;
        if (window_.room() > 0) return StopWait::Woke::readable;
        const StopWait::Woke woke =
            wait.until(sd_bus_get_fd(bus_), deadline, static_cast<short>(sd_bus_get_events(bus_)));
        if (woke != StopWait::Woke::readable) return woke;
    }
}
