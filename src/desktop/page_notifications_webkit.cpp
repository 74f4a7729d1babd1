#include "page_notifications_webkit.h"

#include "bridge_webkit.h"
#include "notifications_dbus.h"
#include "window_gtk.h"

#include <webkit2/webkit2.h>

namespace tavori {

void dispatch_page_notification_events(const NotificationClick& click, bool clicked) {
    if (click.kind != NotificationClick::Kind::page || !click.object) return;  // no object to tell
    WebKitWebView* view = main_web_view();
    if (!view) return;
    // In the bridge's own world, where the document's key lives out of the page's reach; the key
    // check there keeps the events from a document that came after the one that made it.
    const std::string script = page_notification_script(click, clicked);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void follow_page_documents(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) forget_page_notifications();
                     }), nullptr);
}

}  // namespace tavori
