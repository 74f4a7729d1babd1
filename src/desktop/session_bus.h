// The session bus. Every D-Bus user of the program shares the process's one session connection,
// which the application's SessionBus holds open from the first use to the end of the run. A connection of its
// own is opened only where the shared one cannot serve, and there are two such places: the
// single-instance name, because losing the shared connection ends the process (GDBus exits when
// the bus goes away), and a copy that only holds a name must not die with a bus it can do without;
// and the shortcut portal, which keys the registration to the first portal call of a connection,
// and the shared connection's other users may have spoken to the portal first.
#pragma once

#include "glib_ptr.h"
#include "result.h"

#include <gio/gio.h>

#include <functional>

namespace tavori {

// The shared connection. The application makes it before every part that uses it, and it goes
// after them; it opens the connection only when a part first asks. GUI thread only.
class SessionBus {
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The shared connection, or nullptr without a session bus; `use` runs in the main loop (at once
    // when the connection is already open), never on another thread.
    void with(std::function<void(GDBusConnection* bus)> use);

    // Waits for the bus when the connection is not yet open (a local socket: moments). For the
    // callers that must have the connection before they go on. nullptr without a bus.
    GDBusConnection* now();

private:
    static void on_opened(GObject*, GAsyncResult* result, gpointer data);

    // GLib keeps only a weak reference to the shared connection: without this one, it would be
    // closed and opened again between two users.
    GDBusConnection* shared_ = nullptr;
};

// Any thread before the main loop runs, the GUI thread after: a connection of its own (see above),
// opened at once, or why not.
Result<GPtr<GDBusConnection>> private_session_bus_now();

// GUI thread: the same, without waiting; `ready` runs in the main loop.
void private_session_bus(std::function<void(Result<GPtr<GDBusConnection>>)> ready);

}  // namespace tavori
