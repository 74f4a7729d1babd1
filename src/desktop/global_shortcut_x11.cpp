#include "global_shortcut_mechanisms.h"

#include "main_thread.h"
#include "native_library.h"

#include <glib-unix.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro for int would hide tavori::Status

#include <optional>
#include <string>
#include <vector>

namespace tavori {

namespace {

// libX11 is loaded at run time: only its types come from the headers.
struct Xlib {
    decltype(XOpenDisplay)* open_display;
    decltype(XCloseDisplay)* close_display;
    decltype(XDefaultRootWindow)* default_root_window;
    decltype(XConnectionNumber)* connection_number;
    decltype(XKeysymToKeycode)* keysym_to_keycode;
    decltype(XGetModifierMapping)* get_modifier_mapping;
    decltype(XFreeModifiermap)* free_modifiermap;
    decltype(XGrabKey)* grab_key;
    decltype(XUngrabKey)* ungrab_key;
    decltype(XSync)* sync;
    decltype(XSetErrorHandler)* set_error_handler;
    decltype(XGetErrorText)* get_error_text;
    decltype(XPending)* pending;
    decltype(XNextEvent)* next_event;
};

Result<Xlib> load_xlib() {
    auto library = NativeLibrary::open_first({"libX11.so.6"});
    if (!library) return Error{"couldn't load libX11: " + library.error().text};
    Xlib x{};
    const NativeLibrary& l = *library;
    for (const Status& bound : {
             l.bind(LibrarySymbol<decltype(XOpenDisplay)>{"XOpenDisplay"}, x.open_display),
             l.bind(LibrarySymbol<decltype(XCloseDisplay)>{"XCloseDisplay"}, x.close_display),
             l.bind(LibrarySymbol<decltype(XDefaultRootWindow)>{"XDefaultRootWindow"}, x.default_root_window),
             l.bind(LibrarySymbol<decltype(XConnectionNumber)>{"XConnectionNumber"}, x.connection_number),
             l.bind(LibrarySymbol<decltype(XKeysymToKeycode)>{"XKeysymToKeycode"}, x.keysym_to_keycode),
             l.bind(LibrarySymbol<decltype(XGetModifierMapping)>{"XGetModifierMapping"}, x.get_modifier_mapping),
             l.bind(LibrarySymbol<decltype(XFreeModifiermap)>{"XFreeModifiermap"}, x.free_modifiermap),
             l.bind(LibrarySymbol<decltype(XGrabKey)>{"XGrabKey"}, x.grab_key),
             l.bind(LibrarySymbol<decltype(XUngrabKey)>{"XUngrabKey"}, x.ungrab_key),
             l.bind(LibrarySymbol<decltype(XSync)>{"XSync"}, x.sync),
             l.bind(LibrarySymbol<decltype(XSetErrorHandler)>{"XSetErrorHandler"}, x.set_error_handler),
             l.bind(LibrarySymbol<decltype(XGetErrorText)>{"XGetErrorText"}, x.get_error_text),
             l.bind(LibrarySymbol<decltype(XPending)>{"XPending"}, x.pending),
             l.bind(LibrarySymbol<decltype(XNextEvent)>{"XNextEvent"}, x.next_event),
         })
        if (!bound) return bound.error();
    return x;
}

// The keycode is the one found at registration; it is not looked up again afterwards.
struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
};

}  // namespace

struct X11Shortcuts::State {
    const ShortcutHandler& handler;
    std::optional<Xlib> x;
    Display* display = nullptr;  // our own connection, separate from GDK's
    guint display_watch = 0;     // its events in the main loop
    unsigned num_lock_mask = 0;
    std::vector<Grab> grabs;

    explicit State(const ShortcutHandler& h) : handler(h) {}
};

namespace {

using Service = X11Shortcuts::State;

// Alt is taken to be Mod1 and Super Mod4, without asking the keyboard mapping. Control with Alt
// gives 4 | 8 = 12.
unsigned x_modifiers(std::uint32_t modifiers) {
    unsigned mask = 0;
    if (modifiers & kShift) mask |= ShiftMask;
    if (modifiers & kControl) mask |= ControlMask;
    if (modifiers & kAlt) mask |= Mod1Mask;
    if (modifiers & kSuper) mask |= Mod4Mask;
    return mask;
}

// The reverse of x_modifiers. Other bits, such as held mouse buttons, are dropped and so cannot
// spoil the comparison in dispatch.
std::uint32_t shortcut_modifiers(unsigned state) {
    std::uint32_t modifiers = 0;
    if (state & ShiftMask) modifiers |= kShift;
    if (state & ControlMask) modifiers |= kControl;
    if (state & Mod1Mask) modifiers |= kAlt;
    if (state & Mod4Mask) modifiers |= kSuper;
    return modifiers;
}

KeySym keysym(Key key) {
    switch (key) {
        case Key::space: return XK_space;
    }
    return NoSymbol;
}

// Num Lock is whichever modifier the keyboard's mapping puts its key on.
unsigned find_num_lock_mask(const Xlib& x, Display* display) {
    KeyCode num_lock = x.keysym_to_keycode(display, XK_Num_Lock);
    XModifierKeymap* map = x.get_modifier_mapping(display);
    unsigned mask = 0;
    // Unused slots of the map hold 0, so a missing Num Lock key, also 0, would match them.
    if (map && num_lock) {
        // The map has eight rows of max_keypermod keycodes. With 4 per row, a match at index 17 is
        // in row 4, which gives 1 << 4 = 16, the Mod2 bit.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    }
    if (map) x.free_modifiermap(map);
    return mask;
}

void dispatch(Service& s, const XEvent& event) {
    expect_main_thread("an X key event of the shortcut");
    if (event.type != KeyPress && event.type != KeyRelease) return;
    for (const Grab& grab : s.grabs) {
        if (event.xkey.keycode != grab.keycode) continue;
        if (event.type == KeyPress) {
            unsigned state = event.xkey.state & ~(LockMask | s.num_lock_mask);
            if (shortcut_modifiers(state) != grab.shortcut.modifiers) continue;
            if (s.handler) s.handler(grab.shortcut, ShortcutState::pressed, static_cast<std::uint32_t>(event.xkey.time), {});
        } else {
            // The grab holds the keyboard until release, so the modifiers may be up already.
            if (s.handler) s.handler(grab.shortcut, ShortcutState::released, static_cast<std::uint32_t>(event.xkey.time), {});
        }
        return;
    }
}

// Events already read into Xlib's queue do not make the socket readable again: drain the queue.
void drain_events(Service& s) {
    while (s.x->pending(s.display) > 0) {
        XEvent event;
        s.x->next_event(s.display, &event);
        dispatch(s, event);
    }
}

// The first error of the grab requests; Xlib's default handler would end the process. The
// handler is process-wide and takes no data, so what it needs is here, set only while the grab's
// requests run: errors of any other connection (GDK's own) go on to the handler before it.
struct GrabErrors {
    Display* display = nullptr;
    std::optional<XErrorEvent> first;
};
GrabErrors grab_errors;
XErrorHandler previous_handler = nullptr;
int record_error(Display* display, XErrorEvent* error) {
    if (display != grab_errors.display) return previous_handler ? previous_handler(display, error) : 0;
    if (!grab_errors.first) grab_errors.first = *error;
    return 0;
}

Status open_display(Service& s) {
    if (s.display) return {};
    if (!s.x) {
        auto x = load_xlib();
        if (!x) return x.error();
        s.x = *x;
    }
    s.display = s.x->open_display(nullptr);
    if (!s.display) return Error{"couldn't open the X display"};
    s.num_lock_mask = find_num_lock_mask(*s.x, s.display);
    s.display_watch = g_unix_fd_add(s.x->connection_number(s.display), G_IO_IN,
                                    [](int, GIOCondition, gpointer data) -> gboolean {
                                        drain_events(*static_cast<Service*>(data));
                                        return G_SOURCE_CONTINUE;
                                    },
                                    &s);
    return {};
}

}  // namespace

X11Shortcuts::X11Shortcuts(const ShortcutHandler& handler) : state_(std::make_unique<State>(handler)) {}

// The grabs end with the connection.
X11Shortcuts::~X11Shortcuts() {
    if (state_->display_watch) g_source_remove(state_->display_watch);
    if (state_->display) state_->x->close_display(state_->display);
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
    require_main_thread("X11Shortcuts::register_shortcut");
    Service& s = *state_;
    if (Status opened = open_display(s); !opened) return opened;
    const Xlib& x = *s.x;
    KeyCode keycode = x.keysym_to_keycode(s.display, keysym(shortcut.key));
    if (!keycode) return Error{"the keyboard has no Space key"};
    Window root = x.default_root_window(s.display);
    auto masks = lock_variants(x_modifiers(shortcut.modifiers), LockMask, s.num_lock_mask);

    x.sync(s.display, False);
    grab_errors = GrabErrors{s.display, std::nullopt};
    previous_handler = x.set_error_handler(record_error);
    for (unsigned mask : masks) x.grab_key(s.display, keycode, mask, root, False, GrabModeAsync, GrabModeAsync);
    x.sync(s.display, False);
    x.set_error_handler(previous_handler);
    const std::optional<XErrorEvent> grab_error = grab_errors.first;
    grab_errors = GrabErrors{};

    if (grab_error) {
        // All or nothing: a half-grabbed combination would fire only with some lock keys on.
        for (unsigned mask : masks) x.ungrab_key(s.display, keycode, mask, root);
        x.sync(s.display, False);
        char text[256] = "";
        x.get_error_text(s.display, grab_error->error_code, text, sizeof text);
        std::string why = grab_error->error_code == BadAccess ? "another program holds it" : "the X server refused";
        drain_events(s);
        return Error{"couldn't grab the keys (" + why + "): " + text};
    }
    s.grabs.push_back({shortcut, keycode});
    drain_events(s);
    return {};
}

}  // namespace tavori
