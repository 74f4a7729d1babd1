// A rejected certificate shows the certificate page instead of the engine's error page.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// Main thread, once, for the main window's view. retry_url is what the page's button loads.
void explain_certificate_trouble(WebKitWebView* view, std::string retry_url);

}  // namespace tavori
