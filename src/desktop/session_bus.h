// The session bus. Every D-Bus user of the program shares the process's one session connection,
// which this holds open for the life of the process once it is first reached. A connection of its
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

// GUI thread. The shared connection, or nullptr without a session bus; `use` runs in the main loop
// (at once when the connection is already open), never on another thread.
void with_session_bus(std::function<void(GDBusConnection* bus)> use);

// GUI thread; waits for the bus when the connection is not yet open (a local socket: moments).
// For the one caller that must have the connection before it goes on. nullptr without a bus.
GDBusConnection* session_bus_now();

// Any thread before the main loop runs, the GUI thread after: a connection of its own (see above),
// opened at once, or why not.
Result<GPtr<GDBusConnection>> private_session_bus_now();

// GUI thread: the same, without waiting; `ready` runs in the main loop.
void private_session_bus(std::function<void(Result<GPtr<GDBusConnection>>)> ready);

}  // namespace tavori
