// Downloads that the page starts are saved in the user's download folder, and a desktop
// notification tells how each one ended.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace tavori {

// Main thread, once, for the main window's web context.
void save_downloads(WebKitWebContext* context);

}  // namespace tavori
