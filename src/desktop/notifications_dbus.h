// Desktop notifications: one Notify call on the session bus per request, and what a click on one
// leads to, down to the events on the page's own Notification object.
#pragma once

#include "notifications.h"
#include "page_calls.h"

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

class MainWindow;
class SessionBus;

// The application makes it before the window's parts and hands it to every part that notifies;
// a click brings `window` forward. Main thread only; the server's signals reach it in the main
// loop, with it as their data.
class Notifier {
public:
    Notifier(SessionBus& bus, MainWindow& window);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Returns at once. The call goes out from the main loop without waiting for its answer; a
    // missing bus or notification server loses the notification silently. While
    // kMaxPendingNotifications calls wait for an answer, newer notifications are dropped, with one
    // line on standard error for each burst. When the server shows actions, the notification
    // offers the default action, and a click on it leads where `click` says.
    void show(const NotificationRequest& request, NotificationClick click = {});

    // Once, for the main window's view, before it loads a page: a click on a page's notification
    // brings the window forward and reaches that page's Notification object, and a new document
    // forgets the notifications of the one before it.
    void follow_page(WebKitWebView* view);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
