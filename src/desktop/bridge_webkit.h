// The page bridge's native side: every call passes the access check, then runs its command.
#pragma once

#include "bridge_protocol.h"
#include "page_calls.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef int gboolean;

namespace tavori {

class LauncherBadge;
class Notifier;
class ProgramActions;

inline constexpr const char* kBridgeWorld = bridge::kWorld;

// What the update manager offers pages. Without it (a copy that cannot update) the update commands
// answer the no-manager status and finish_update does nothing.
struct UpdateHandlers {
    std::function<UpdateStatus()> status;              // main thread; answers at once
    // Main thread; returns at once: the answer comes to `done` on the main thread, however long it
    // takes. Calls that come while a check runs share its answer.
    std::function<void(std::function<void(const Result<UpdateStatus>&)> done)> check;
    std::function<void()> finish;                      // main thread; starts work, never waits for it
};

// Has the engine load the page process's half of the bridge, from beside the program or from the
// build tree, and lets the page sandbox see it. Main thread, before the first page process starts.
void load_bridge_into_page_process(WebKitWebContext* context);

// The page bridge's native side, which the application makes before the window and hands to it.
// Main thread only: the page's calls arrive there, with it as their data.
class Bridge {
public:
    // `program` is what the page's quit ends, `badge` is where the page's count goes and
    // `notifier` shows the page's notifications; each outlives the bridge.
    Bridge(ProgramActions& program, LauncherBadge& badge, Notifier& notifier);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The table every call is checked against: the built-in grant from the start, the service's
    // grant added in setup.
    AccessTable& access_table() { return access_; }

    // Once, during setup: what the update manager offers pages.
    void set_update_handlers(UpdateHandlers handlers) { update_handlers_ = std::move(handlers); }

    // Calls reach the program as messages from the page process's half of the bridge, which the
    // engine loads into the page process (web_extension_directory). Once, for the main window's
    // view, before it loads a page.
    void install(WebKitWebView* view);

private:
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, Bridge* self);
    void handle_call(WebKitWebView* view, WebKitUserMessage* message);
    std::string current_status() const;
    void check_for_updates(WebKitUserMessage* call);

    ProgramActions& program_;
    LauncherBadge& badge_;
    Notifier& notifier_;
    AccessTable access_;
    std::optional<UpdateHandlers> update_handlers_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tavori
