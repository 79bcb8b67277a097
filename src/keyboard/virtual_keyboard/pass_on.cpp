#include "keyboard/virtual_keyboard/pass_on.h"

#include <string>

namespace wayland {

std::optional<Refusal> pass_on_refusal(std::span<const Keystroke> code, const UserLayout* layout) {
    for (const Keystroke& k : code) {
        const auto place = layout ? layout->find(k) : std::nullopt;
        if (place && place->group == 0) continue;
        const char32_t c = k.kind == Keystroke::Kind::character ? k.code : 0;
        return Refusal{Refusal::Why::not_passed_on, c,
                       place ? layout->layout_name(place->group) : std::string()};
    }
    return std::nullopt;
}

}  // namespace wayland
