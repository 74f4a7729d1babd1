// The page bridge's native side: every call passes the access check, then runs its command.
#pragma once

#include "access.h"
#include "bridge_protocol.h"
#include "commands.h"

#include <functional>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

class LauncherBadge;

inline constexpr const char* kBridgeWorld = bridge::kWorld;

// The table every call is checked against: the built-in grant from the start, the service's grant
// added in setup.
AccessTable& access_table();

// Has the engine load the page process's half of the bridge, from beside the program or from the
// build tree, and lets the page sandbox see it. Main thread, before the first page process starts.
void load_bridge_into_page_process(WebKitWebContext* context);

// Calls reach the program as messages from the page process's half of the bridge, which the engine
// loads into the page process (web_extension_directory). Main thread, before the view loads a page.
// `badge` is where the page's count goes; it outlives the view's event handling.
void install_bridge(WebKitWebView* view, LauncherBadge* badge);

// What the update manager offers pages. Without it (a copy that cannot update) the update commands
// answer the no-manager status and finish_update does nothing.
struct UpdateHandlers {
    std::function<UpdateStatus()> status;              // main thread; answers at once
    // Main thread; returns at once: the answer comes to `done` on the main thread, however long it
    // takes. Calls that come while a check runs share its answer.
    std::function<void(std::function<void(const Result<UpdateStatus>&)> done)> check;
    std::function<void()> finish;                      // main thread; starts work, never waits for it
};

// Main thread, once, during setup.
void set_update_handlers(UpdateHandlers handlers);

}  // namespace tavori
