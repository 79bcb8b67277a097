#include "keyboard/x11/keymap_io.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>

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

}  // namespace

int xtest_keyboard(Display* d) {
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success)
        return XkbUseCoreKbd;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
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

keyplan::Keymap read_keymap(Display* d, int device) {
    keyplan::Keymap out;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, static_cast<unsigned>(device));
    if (!xkb) return out;
    if (XkbGetControls(d, XkbAllControlsMask, xkb) == Success && xkb->ctrls)
        out.num_groups = std::max(1, static_cast<int>(xkb->ctrls->num_groups));
    for (int t = 0; t < xkb->map->num_types; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        keyplan::KeyType kt{type.mods.mask, {}};
        for (int e = 0; e < type.map_count; ++e)
            if (type.map[e].active) kt.levels.push_back({type.map[e].mods.mask, type.map[e].level});
        out.types.push_back(std::move(kt));
    }
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        keyplan::Key key{static_cast<std::uint8_t>(code), {}};
        const int groups = XkbKeyNumGroups(xkb, code);
        for (int g = 0; g < groups; ++g) {
            keyplan::KeyGroup group{XkbKeyKeyTypeIndex(xkb, code, g), {}};
            const int width = XkbKeyGroupWidth(xkb, code, g);
            for (int level = 0; level < width; ++level)
                group.levels.push_back(
                    static_cast<keyplan::Sym>(XkbKeySymEntry(xkb, code, level, g)));
            key.groups.push_back(std::move(group));
        }
        out.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return out;
}

void write_bindings(Display* d, const std::vector<keyplan::Binding>& bindings) {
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

}  // namespace x11
