// The page bridge's native side: every call passes the access check, then runs its command.
#pragma once

#include "access.h"
#include "commands.h"

#include <functional>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tavori {

// The script world that carries calls from the page to the native side; pages cannot reach it.
inline constexpr const char* kBridgeWorld = "tavori-bridge";

// The table every call is checked against: the built-in grant from the start, the service's grant
// added in setup.
AccessTable& access_table();

// Main thread, before the view is created.
void install_bridge(WebKitUserContentManager* manager);

// What the update manager offers pages. Without it (a copy that cannot update) the update commands
// answer the no-manager status and finish_update does nothing.
struct UpdateHandlers {
    std::function<UpdateStatus()> status;              // main thread; answers at once
    std::function<Result<UpdateStatus>()> check;       // a worker thread; may take as long as it needs
    std::function<void()> finish;                      // main thread; starts work, never waits for it
};

// Main thread, once, during setup.
void set_update_handlers(UpdateHandlers handlers);

}  // namespace tavori
