// What the X server says about its keyboard focus, as the router needs it.
#pragma once

// On a Wayland session XWayland names a focused window only while an X11
// window has the focus; with a native window focused it has none. A window
// manager's own window (where it parks the focus while no program has it)
// counts as none.
enum class XFocus {
    none,
    own_window,    // one of the receiver's
    other_window,  // another program's
    // Another program's that passes keys on to another computer or a virtual
    // machine (key_passers.h): only the user's layout's own keys reach the
    // other side. Its own keyboard capture, while it has the focus, is no lock.
    passes_keys_on,
    grabbed,  // another program's, but some program holds the keyboard (a
              // screen locker, an open menu): keys would go to that one
};
