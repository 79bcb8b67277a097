/*
 * Looks each keystroke up in the active group's index and refuses at the first one missing; a code
 * with none missing, an empty one included, gives no refusal.
 */
#include "keyboard/xtest/pass_on_check.h"

namespace x11 {

std::optional<Refusal> pass_on_refusal(std::span<const Keystroke> code, const Index& active,
                                       const Index& present,
                                       const std::function<std::string(int group)>& group_name) {
    for (const Keystroke& k : code) {
        if (active.count(k)) continue;
        std::string name;
        if (const auto place = present.find(k); place != present.end())
            name = group_name(place->second.group);
        // A keystroke that is no character is reported as 0, and the name stays empty when no
        // group has it.
        return Refusal{Refusal::Why::not_passed_on,
                       k.kind == Keystroke::Kind::character ? static_cast<char32_t>(k.code) : 0,
                       name};
    }
    return std::nullopt;
}

}  // namespace x11
