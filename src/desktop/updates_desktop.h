// The update manager's place in the desktop program: its notifications, tray entries, standard-error
// lines and restart, and the page's update commands.
#pragma once

#include "tray_appindicator.h"
#include "url.h"

#include <memory>

namespace tavori {

// Main thread, in setup before the window loads the service, so that the page's update commands
// see the manager from the first load on. Creates it only for a copy packaged as AppImage or .deb.
void prepare_updates(const Url& service);

// Main thread, once the tray exists: the manager's entries go into this menu (an entry made ready
// before it existed is added now), the tray's update items reach the manager, and the schedule starts.
void start_updates(const std::shared_ptr<TrayMenu>& menu);

// Main thread, once the event loop has ended: what the manager has in flight is cancelled and its
// schedule ends; a worker that writes files is not waited for.
void stop_updates();

// Any thread; returns at once. Ends the event loop (on the GUI thread at once, from any other thread
// through post_to_main), and the program starts again once it has ended.
void request_restart();

// Main thread, after the event loop has ended: whether it ended for a restart.
bool restart_requested();

}  // namespace tavori
