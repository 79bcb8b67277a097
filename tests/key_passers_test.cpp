#include "keyboard/key_passers.h"

#include <gtest/gtest.h>

namespace {

// Window classes as the programs write them (WM_CLASS name and class), and
// Wayland app ids: those that pass keys on, and look-alikes that do not.
TEST(KeyPassers, KnownByTheirClassOrAppId) {
    const struct {
        const char *name, *klass;
        bool passes;
    } cases[] = {
        {"xfreerdp", "xfreerdp", true},
        {"", "wlfreerdp", true},
        {"org.remmina.Remmina", "Remmina", true},
        {"vncviewer", "Vncviewer", true},
        {"TigerVNC Viewer", "TigerVNC Viewer", true},
        {"VirtualBox Machine", "VirtualBox Machine", true},
        {"remote-viewer", "Remote-viewer", true},
        {"qemu-system-x86_64", "Qemu-system-x86_64", true},
        {"", "org.gnome.Boxes", true},
        {"xterm", "XTerm", false},
        {"gedit", "Gedit", false},
        {"freerdp-notes", "", false},  // a name that merely starts alike
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keys::passes_keys_on(c.name, c.klass), c.passes) << c.name << " / " << c.klass;
}

}  // namespace

namespace {

// Java's focus window, by its WM_CLASS: it reads a character as UTF-16 units.
TEST(ProgramQuirks, JavaFocusProxyByItsClassOnly) {
    EXPECT_TRUE(keys::java_focus_proxy("Focus-Proxy-Window", "FocusProxy"));
    EXPECT_FALSE(keys::java_focus_proxy("focus-proxy-window", "FocusProxy"));
    EXPECT_FALSE(keys::java_focus_proxy("FocusProxy", "Focus-Proxy-Window"));
    EXPECT_FALSE(keys::java_focus_proxy("", ""));
}

}  // namespace
