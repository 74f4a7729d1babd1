// The page's side of a notification click: events on the page's Notification object, in the
// document that made it and no other.
#pragma once

#include "notification_clicks.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// Fires `click` (when clicked) and then `close` on the page's Notification object that made the
// notification, when that document is still the one shown. Main thread.
void dispatch_page_notification_events(const NotificationClick& click, bool clicked);

// Forgets the page's notifications whenever the view shows a new document. Main thread, once.
void follow_page_documents(WebKitWebView* view);

}  // namespace tavori
