// Types the text of a file into the focused window as the receiver types a code:
// the text, then Enter. For the typing benchmark.
//   type_text FILE
#include <cstdio>
#include <fstream>
#include <sstream>

#include "keyboard/keyboard_output.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream f(argv[1], std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    auto kb = KeyboardOutput::open(system_sink_opener());
    if (!kb) {
        std::fprintf(stderr, "%s\n", kb.error().message.c_str());
        return 1;
    }
    const bool typed = kb.value().type_text(text.str()).ok();
    const bool entered = kb.value().click_key(VK_RETURN_KEY).ok();
    return typed && entered ? 0 : 1;
}
