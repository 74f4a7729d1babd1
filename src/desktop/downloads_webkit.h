// Downloads that the page starts are saved in the user's download folder, and a desktop
// notification tells how each one ended.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace tavori {

class Notifier;

// Main thread, once, for the main window's web context. `notifier` tells how each download ended;
// it outlives the context's signals, which end with the event loop.
void save_downloads(WebKitWebContext* context, Notifier& notifier);

}  // namespace tavori
