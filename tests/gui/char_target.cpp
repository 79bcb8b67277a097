// A window that records what it is typed: each character as UTF-8, Enter as a
// line feed and Tab as a tab, appended to a file as it arrives. FILE.ready is
// made once the window has the keyboard focus.
//   char_target FILE TITLE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <string>

namespace {
std::FILE* out = nullptr;

void put_utf8(unsigned c) {
    char b[4];
    int n = 0;
    if (c < 0x80) {
        b[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        b[n++] = static_cast<char>(0xC0 | (c >> 6));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        b[n++] = static_cast<char>(0xE0 | (c >> 12));
        b[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        b[n++] = static_cast<char>(0xF0 | (c >> 18));
        b[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        b[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    std::fwrite(b, 1, static_cast<std::size_t>(n), out);
    std::fflush(out);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    out = std::fopen(argv[1], "ab");
    if (!out || !glfwInit()) return 1;
    GLFWwindow* w = glfwCreateWindow(200, 100, argv[2], nullptr, nullptr);
    if (!w) return 1;
    glfwSetCharCallback(w, [](GLFWwindow*, unsigned c) { put_utf8(c); });
    glfwSetKeyCallback(w, [](GLFWwindow*, int key, int, int action, int) {
        if (action == GLFW_RELEASE) return;
        if (key == GLFW_KEY_ENTER) put_utf8('\n');
        if (key == GLFW_KEY_TAB) put_utf8('\t');
    });
    static std::string ready = std::string(argv[1]) + ".ready";
    glfwSetWindowFocusCallback(w, [](GLFWwindow*, int focused) {
        if (focused) std::fclose(std::fopen(ready.c_str(), "w"));
    });
    while (!glfwWindowShouldClose(w)) glfwWaitEvents();
    glfwTerminate();
    return 0;
}
