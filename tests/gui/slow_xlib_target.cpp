// A plain Xlib window that answers no ping and is slow to read its keys: it
// sleeps after each key event, as a busy program would. What it is typed goes
// to a file as UTF-8 (Enter as a line feed); FILE.ready is made once it has the
// keyboard focus.
//   slow_xlib_target SLEEP_MS FILE TITLE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::setlocale(LC_ALL, "C.UTF-8");
    std::FILE* out = std::fopen(argv[2], "ab");
    Display* d = XOpenDisplay(nullptr);
    if (!out || !d) return 1;
    const std::chrono::milliseconds pause(std::atoi(argv[1]));
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(d, w, argv[3]);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XMapWindow(d, w);
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                            w, XNFocusWindow, w, nullptr)
                : nullptr;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (e.type == FocusIn)
            std::fclose(std::fopen((std::string(argv[2]) + ".ready").c_str(), "w"));
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        if (e.type == KeyPress) {
            char buf[64];
            KeySym sym = NoSymbol;
            Status status = 0;
            const int n = ic ? Xutf8LookupString(ic, &e.xkey, buf, sizeof buf, &sym, &status)
                             : XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
            if (sym == XK_Return) {
                std::fputc('\n', out);
            } else if (n > 0) {
                std::fwrite(buf, 1, static_cast<std::size_t>(n), out);
            }
            std::fflush(out);
        }
        std::this_thread::sleep_for(pause);
    }
}
