// Types the text of a file into the focused window as the receiver types a code:
// the text, then Enter. For the typing benchmarks.
//   type_text FILE     one file
//   type_text -        each file named on a line of standard input, through one
//                      keyboard output (as one phone connection); "typed" or
//                      "failed" is printed after each
// A file whose name ends in ".codes" holds one code per line, each typed as the
// receiver types a code (its focus check, its text, Enter): a phone's burst.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "keyboard/keyboard_output.h"

namespace {

bool type_file(KeyboardOutput& kb, const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (path.ends_with(".codes")) {
        bool ok = true;
        for (std::string code; std::getline(f, code);)
            ok = kb.check(code).ok() && kb.type_text(code).ok() &&
                 kb.click_key(NamedKey::enter).ok() && ok;
        return ok;
    }
    std::stringstream text;
    text << f.rdbuf();
    if (!kb.check(text.str()).ok()) return false;
    const bool typed = kb.type_text(text.str()).ok();
    const bool entered = kb.click_key(NamedKey::enter).ok();
    return typed && entered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto kb = KeyboardOutput::open(system_sink_opener());
    if (!kb) {
        std::fprintf(stderr, "%s\n", kb.error().message.c_str());
        return 1;
    }
    if (std::string(argv[1]) != "-") return type_file(kb.value(), argv[1]) ? 0 : 1;
    for (std::string path; std::getline(std::cin, path);) {
        const bool ok = type_file(kb.value(), path);
        std::cout << (ok ? "typed" : "failed") << std::endl;
    }
    return 0;
}
