#include "keyboard/xtest/keymap_io.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <iterator>

namespace x11 {

namespace {

// Whether the server marks the device as one of its XTEST devices.
bool is_xtest(Display* d, int device) {
    const Atom prop = XInternAtom(d, "XTEST Device", True);
    if (prop == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XIGetProperty(d, device, prop, 0, 1, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data) == Success;
    const bool yes = read && data && count == 1 && format == 8 && data[0] != 0;
    if (data) XFree(data);
    return yes;
}

// Every input device of the server (XIFreeDeviceInfo them), or null where it
// has no XInput 2.
XIDeviceInfo* input_devices(Display* d, int& count) {
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success)
        return nullptr;
    return XIQueryDevice(d, XIAllDevices, &count);
}

}  // namespace

int xtest_keyboard(Display* d) {
    int count = 0;
    XIDeviceInfo* devices = input_devices(d, count);
    if (!devices) return XkbUseCoreKbd;
    // XTest presses go through the core keyboard, the first master keyboard
    // (a client pointer, where one is set, names the master it pairs with).
    int pointer = 0, master = -1;
    const bool paired = XIGetClientPointer(d, None, &pointer) && pointer > 0;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& dev = devices[i];
        if (paired ? dev.deviceid == pointer
                   : dev.use == XIMasterKeyboard && (master < 0 || dev.deviceid < master))
            master = paired ? dev.attachment : dev.deviceid;
    }
    int found = XkbUseCoreKbd;
    for (int i = 0; i < count && found == XkbUseCoreKbd; ++i)
        if (devices[i].use == XISlaveKeyboard && devices[i].attachment == master &&
            is_xtest(d, devices[i].deviceid))
            found = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    return found;
}

x11::Keymap read_keymap(Display* d, int device) {
    x11::Keymap out;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, static_cast<unsigned>(device));
    if (!xkb) return out;
    if (XkbGetControls(d, XkbAllControlsMask, xkb) == Success && xkb->ctrls)
        out.num_groups = std::max(1, static_cast<int>(xkb->ctrls->num_groups));
    for (int t = 0; t < xkb->map->num_types; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        x11::KeyType kt{type.mods.mask, {}};
        for (int e = 0; e < type.map_count; ++e)
            if (type.map[e].active) kt.levels.push_back({type.map[e].mods.mask, type.map[e].level});
        out.types.push_back(std::move(kt));
    }
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        x11::Key key{static_cast<std::uint8_t>(code), {}};
        const int groups = XkbKeyNumGroups(xkb, code);
        for (int g = 0; g < groups; ++g) {
            x11::KeyGroup group{XkbKeyKeyTypeIndex(xkb, code, g), {}};
            const int width = XkbKeyGroupWidth(xkb, code, g);
            for (int level = 0; level < width; ++level)
                group.levels.push_back(static_cast<x11::Sym>(XkbKeySymEntry(xkb, code, level, g)));
            key.groups.push_back(std::move(group));
        }
        out.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return out;
}

namespace {

// The keyboards attached to the core keyboard: the ones the server passes a
// change of the core keyboard's map on to.
std::vector<int> attached_keyboards(Display* d) {
    std::vector<int> out;
    int count = 0;
    XIDeviceInfo* devices = input_devices(d, count);
    if (!devices) return out;
    int master = -1;  // the core keyboard: the first master keyboard
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XIMasterKeyboard && (master < 0 || devices[i].deviceid < master))
            master = devices[i].deviceid;
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard && devices[i].attachment == master)
            out.push_back(devices[i].deviceid);
    XIFreeDeviceInfo(devices);
    return out;
}

// Whether every attached keyboard holds the core map's types and, from
// `first` to `last`, its keys (those being bound aside): then writing the core
// map's keys back over them changes nothing.
bool keyboards_agree(Display* d, const x11::Keymap& core, std::uint8_t first, std::uint8_t last,
                     const std::vector<x11::Binding>& bindings) {
    const auto in_range = [&](const x11::Key& k) {
        return k.code >= first && k.code <= last &&
               std::none_of(bindings.begin(), bindings.end(),
                            [&](const x11::Binding& b) { return b.code == k.code; });
    };
    std::vector<x11::Key> core_keys;
    std::copy_if(core.keys.begin(), core.keys.end(), std::back_inserter(core_keys), in_range);
    const std::vector<int> devices = attached_keyboards(d);
    if (devices.empty()) return false;
    for (int device : devices) {
        const x11::Keymap other = read_keymap(d, device);
        std::vector<x11::Key> keys;
        std::copy_if(other.keys.begin(), other.keys.end(), std::back_inserter(keys), in_range);
        if (other.types != core.types || keys != core_keys) return false;
    }
    return true;
}

// All bindings in one XKB request over the keycodes from the first to the
// last, the keys between sent back exactly as the server holds them. False
// when that is not sound here.
bool write_at_once(Display* d, const std::vector<x11::Binding>& bindings) {
    const auto [lowest, highest] = std::minmax_element(
        bindings.begin(), bindings.end(),
        [](const x11::Binding& a, const x11::Binding& b) { return a.code < b.code; });
    const std::uint8_t first = lowest->code, last = highest->code;
    // The user's keys between ours are written back as read: no other client
    // may change the map in between (a layout loaded then would be undone for
    // them). Held for a few round trips, waiting for nothing else.
    struct ServerGrab {
        Display* d;
        explicit ServerGrab(Display* display) : d(display) { XGrabServer(d); }
        ~ServerGrab() {
            XUngrabServer(d);
            XFlush(d);
        }
        ServerGrab(const ServerGrab&) = delete;
        ServerGrab& operator=(const ServerGrab&) = delete;
    } grab(d);
    if (!keyboards_agree(d, read_keymap(d, XkbUseCoreKbd), first, last, bindings)) return false;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    bool ok = true;
    for (const x11::Binding& b : bindings) {
        const bool empty = b.levels[0] == x11::NO_SYMBOL && b.levels[1] == x11::NO_SYMBOL;
        // What a core request makes of two keysyms: one group of two levels,
        // the second with Shift.
        int types[XkbNumKbdGroups] = {XkbTwoLevelIndex};
        KeySym* syms = nullptr;
        if (XkbChangeTypesOfKey(xkb, b.code, empty ? 0 : 1, XkbGroup1Mask, types, nullptr) !=
                Success ||
            (!empty && !(syms = XkbResizeKeySyms(xkb, b.code, 2)))) {
            ok = false;
            break;
        }
        if (empty) continue;
        syms[0] = b.levels[0];
        syms[1] = b.levels[1];
    }
    if (ok) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = first;
        changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
        // To the core keyboard, which the server passes on to every keyboard
        // attached to it (the XTEST one included).
        xkb->device_spec = XkbUseCoreKbd;
        ok = XkbChangeMap(d, xkb, &changes);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
}

// One core request per run of neighbouring keycodes. Only spare keycodes are
// written: through the core table a user's key could lose groups or levels.
void write_in_runs(Display* d, const std::vector<x11::Binding>& bindings) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* current = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), 1, &per);
    if (current) XFree(current);
    per = std::max(per, 2);
    std::size_t run = 0;
    while (run < bindings.size()) {
        std::size_t end = run + 1;
        while (end < bindings.size() && bindings[end].code == bindings[end - 1].code + 1) ++end;
        std::vector<KeySym> syms((end - run) * static_cast<std::size_t>(per), NoSymbol);
        for (std::size_t i = run; i < end; ++i)
            for (int l = 0; l < 2; ++l)
                syms[(i - run) * static_cast<std::size_t>(per) + static_cast<std::size_t>(l)] =
                    bindings[i].levels[l];
        XChangeKeyboardMapping(d, bindings[run].code, per, syms.data(),
                               static_cast<int>(end - run));
        run = end;
    }
}

}  // namespace

void write_bindings(Display* d, const std::vector<x11::Binding>& bindings) {
    if (bindings.empty()) return;
    const bool one_run = static_cast<std::size_t>(bindings.back().code - bindings.front().code) ==
                         bindings.size() - 1;
    if (!one_run && write_at_once(d, bindings)) return;
    write_in_runs(d, bindings);
}

}  // namespace x11
