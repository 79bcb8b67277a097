#include "keyboard/x11/keymap_io.h"

#include <X11/XKBlib.h>

#include <algorithm>

namespace x11 {

keyplan::Keymap read_keymap(Display* d) {
    keyplan::Keymap out;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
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
