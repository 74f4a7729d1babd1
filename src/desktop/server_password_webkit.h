// A home server behind a password prompt (HTTP Basic, Digest or NTLM). The web engine asks the user
// with its own dialog over the page, and keeps what the user chose to remember in the desktop's
// Secret Service; this hears what the user answered, so that the update check can answer the same
// server's prompt, and answers the home server's prompt by itself with a remembered password.
// Client certificates and every other kind of request are left to other handlers.
#pragma once

#include "release_fetch.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// Main thread, once, for the main window's view, before its first load.
void follow_server_passwords(WebKitWebView* view);

// Any thread. What the update check and download answer their home server's prompt with: the
// password the user gave in the window this session, else the one the engine keeps in the Secret
// Service for that origin and realm. Only ever for the home server's own origin.
ServerPasswordSource home_server_passwords();

}  // namespace tavori
