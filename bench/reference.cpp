// The yardstick for the benchmark: the least a program can be that shows a web page on the
// desktop. One GtkWindow, one WebKitWebView on the default web context with default settings,
// loading the URL given as the last argument. Closing the window ends the program.
//   --compositing-off   the same, with the engine's GPU compositing turned off (the hardware
//                       acceleration policy "never") and nothing else: the fairer yardstick for a
//                       program that turns it off too
//   --sandbox           the page process inside the engine's own sandbox (bubblewrap and its bus
//                       filter), as the program runs it where the sandbox can start; with
//                       --compositing-off, the fairest yardstick
//   --message-handler   registers a script message handler "bench" in the page's world, so that the
//                       page can post a message to this process (the bridge measurement only)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    // Reading the value is what a handler does: it lives in a script context of this process.
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    g_print("message %s\n", text);
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool compositing_off = false;
    bool message_handler = false;
    bool sandbox = false;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--compositing-off") == 0)
            compositing_off = true;
        else if (std::strcmp(argv[i], "--message-handler") == 0)
            message_handler = true;
        else if (std::strcmp(argv[i], "--sandbox") == 0)
            sandbox = true;
        else if (!url)
            url = argv[i];
        else
            url = nullptr, i = argc;
    }
    if (!url) {
        g_printerr("usage: %s [--compositing-off] [--sandbox] [--message-handler] URL\n", argv[0]);
        return 2;
    }
    // Before the first web view: the engine starts its first page process with the view.
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
    GtkWidget* view = webkit_web_view_new();
    if (compositing_off)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (message_handler) {
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
        webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
