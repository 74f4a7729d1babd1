// No dead pages: a page of the service that failed to load because the service is unreachable
// becomes the reconnecting note, and the load is tried again every few seconds and whenever the
// network comes back, until the service answers.
#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// Main thread, once, for the main window's view (which lives as long as the process).
void keep_service_pages_alive(WebKitWebView* view, std::optional<std::string> service_origin);

// Main thread. While the reconnecting note shows, tries the service at once rather than at the next
// tick (the machine woke up); nothing otherwise.
void try_service_now();

}  // namespace tavori
