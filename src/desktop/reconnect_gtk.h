// No dead pages: a page of the service that failed to load because the service is unreachable
// becomes the reconnecting note, and the load is tried again every few seconds and whenever the
// network comes back, until the service answers.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// The application owns it and uses it on the main thread only.
class Reconnect {
public:
    Reconnect();
    ~Reconnect();
    Reconnect(const Reconnect&) = delete;
    Reconnect& operator=(const Reconnect&) = delete;

    // Once, for the main window's view; nothing when the build has no service.
    void follow(WebKitWebView* view, std::optional<std::string> service_origin);

    // While the reconnecting note shows, tries the service at once rather than at the next tick (the
    // machine woke up); nothing otherwise.
    void try_now();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
