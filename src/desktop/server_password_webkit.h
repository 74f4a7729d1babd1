// A home server behind a password prompt (HTTP Basic, Digest or NTLM). The web engine asks the user
// with its own dialog over the page, and keeps what the user chose to remember in the desktop's
// Secret Service; this hears what the user answered, so that the update check can answer the same
// server's prompt, and answers the home server's prompt by itself with a remembered password.
// Client certificates and every other kind of request are left to other handlers.
#pragma once

#include "release_fetch.h"
#include "server_passwords.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// The session's record of the home server's passwords. The application makes it before the update
// manager and the window, which both reach it. Main thread only: what it does there never waits for
// the Secret Service.
class HomeServerPasswords {
public:
    HomeServerPasswords();
    ~HomeServerPasswords();
    HomeServerPasswords(const HomeServerPasswords&) = delete;
    HomeServerPasswords& operator=(const HomeServerPasswords&) = delete;

    // Once, for the main window's view, before its first load.
    void follow(WebKitWebView* view);

    // What the update check and download answer their home server's prompt with: the password the
    // user gave in the window this session, at once, else the one the engine keeps in the Secret
    // Service for that origin and realm, looked for by asynchronous calls on the asking thread's
    // main context (the GUI thread's) that answer there later. Only ever for the home server's own
    // origin. The source reaches this record, which outlives the update manager's work; the answer
    // from the store reaches only the request that asked.
    ServerPasswordSource source();

    // What the view's prompts tell the record; public for the view's callbacks.
    ServerPasswords& passwords() { return passwords_; }

private:
    ServerPasswords passwords_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tavori
