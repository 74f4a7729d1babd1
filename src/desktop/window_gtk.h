// The one main window, labelled "main": a GtkWindow with the web view that shows the service.
#pragma once

#include "result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tavori {

class Bridge;
class ClientCertificates;
class HomeServerPasswords;
class Notifier;
class SessionBus;
class PageZoom;
class Reconnect;
class WindowStateService;

struct WindowOptions {
    std::string start_url;                      // the service URL, or the embedded index page
    std::optional<std::string> service_origin;  // for the navigation decision
    std::string data_directory;                 // website data, caches and the "cookies" file
    std::string blank_page_script;              // run in every top document; none when empty
    bool page_sandbox = false;                  // the page process in the engine's sandbox
    std::string activation_token;               // the launcher's, for the first showing; may be empty
    // What follows the new window for the application; none of it is the window's own. Each must
    // outlive the window's event handling, which ends with the event loop.
    WindowStateService* window_state = nullptr;  // restores and remembers its size and place
    PageZoom* page_zoom = nullptr;               // the page's zoom keys and remembered level
    Bridge* bridge = nullptr;                    // the page's calls to the program
    ClientCertificates* client_certificates = nullptr;  // what the window presents to a server that asks
    HomeServerPasswords* server_passwords = nullptr;    // what the window hears of the home server's prompts
    Notifier* notifier = nullptr;                // notifications of downloads and of the page
    SessionBus* session_bus = nullptr;           // the desktop's light or dark preference
    Reconnect* reconnect = nullptr;              // the note and the retries while the service is away
};

// The one main window. The application makes the object before the parts that reach the window
// and makes the window itself in setup; main thread only. Until then, and when setup made none,
// every call finds no window and does nothing.
class MainWindow {
public:
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window, which starts loading the page. Once.
    Status create(const WindowOptions& options);

    GtkWindow* window() const;
    WebKitWebView* view() const;

    // Unminimise, show, focus, in that order; failures are ignored. action_time is the X server's
    // time of the user's action that asks for the window (a key press, a menu click); 0 when the
    // request carries none, and the server's current time stands in for it. activation_token is
    // the proof of that action that the place it happened in handed over (an XDG activation token
    // under Wayland, a startup id under X11); empty when there is none. Returns the window, or
    // nullptr when there is none.
    GtkWindow* show(std::uint32_t action_time = 0, const std::string& activation_token = {});

    // Whether a tray host is on the desktop to bring a hidden window back. While none is, closing
    // the window minimises it; when the host goes while the window is hidden, the window comes back
    // minimised.
    void set_tray_shown(bool shown);

    // Loads an address of the service into the page (a link that opens in the app).
    void open(const std::string& url);

    // The machine woke up: a page that waits to be tried again (the reconnecting note, a dead page
    // process) is tried at once instead of after its wait.
    void retry_page_now();

    // Never waits. Evaluates a snippet in the page from the main loop, ignoring the outcome.
    void evaluate(std::string script);

    // Ends the page process ahead of the program (at exit). Left to notice the program's end by
    // itself, the page process may first see its network process go and report loads in flight as
    // failed on standard error.
    void end_page();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
