// A server that asks the window for a client certificate gets the one the user chose for it: from a
// file chooser the first time, then from the settings file (the file's path) and the Secret Service
// (its password), or the password asked again where there is none. When none is chosen, or the
// server refuses it, the window shows a page of its own with a button to choose one and one to try
// again. The update check presents the same certificate to the same host.
#pragma once

#include "glib_ptr.h"

#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// The application makes it before the update manager and the window, which both reach it.
class ClientCertificates {
public:
    ClientCertificates();
    ~ClientCertificates();
    ClientCertificates(const ClientCertificates&) = delete;
    ClientCertificates& operator=(const ClientCertificates&) = delete;

    // Main thread, once, for the main window's view, before the window's own navigation and
    // load-failure handlers are connected: this one speaks first for the pages it owns.
    void offer(GtkWindow* window, WebKitWebView* view);

    // Any thread: the certificate this run presents to the server at host ("host:port"), once the
    // window has opened it; null before, and for a host that never asked.
    GPtr<GTlsCertificate> for_host(const std::string& host) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
