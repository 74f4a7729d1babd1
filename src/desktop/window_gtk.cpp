#include "window_gtk.h"

#include "assets.h"
#include "bridge_protocol.h"
#include "bridge_webkit.h"
#include "certificate_page_gtk.h"
#include "client_certificate_webkit.h"
#include "color_scheme_gtk.h"
#include "downloads_webkit.h"
#include "embedded.h"
#include "external_links.h"
#include "glib_ptr.h"
#include "icon_gtk.h"
#include "main_thread.h"
#include "navigation.h"
#include "notifications_dbus.h"
#include "page_texts.h"
#include "page_zoom_gtk.h"
#include "reconnect.h"
#include "reconnect_gtk.h"
#include "server_password_webkit.h"
#include "spelling_webkit.h"
#include "window_state_gtk.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro for int would hide tavori::Status
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

namespace tavori {

namespace {

}  // namespace

struct MainWindow::State {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<std::string> service_origin;
    UserActivations activations;
    Reconnect* reconnect = nullptr;  // the application's

    // A page whose process died, while it waits to be loaded again.
    CrashBackoff crash_backoff;
    std::string crashed_uri;          // the page to bring back; empty while none waits
    guint reload_timer = 0;
    bool crash_note_pending = false;  // the next commit is the note shown while waiting
    bool crash_note_shown = false;

    // Whether a tray host shows the way back to a hidden window; until one is known there is none.
    bool tray_shown = false;

    std::unique_ptr<DesktopColorScheme> color_scheme;
};

namespace {

using Window = MainWindow::State;

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    auto asset = lookup_asset(embedded_assets(), webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        auto error = adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto stream = adopt(g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                            static_cast<gssize>(asset->bytes.size()), nullptr));
    std::string type(asset->media_type);
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(asset->bytes.size()), type.c_str());
}

// A refused navigation whose requester the page process is asked about.
struct FrameQuestion {
    Window* window;
    std::string uri;
    bool user_gesture;
    GPtr<GCancellable> cancellable;
    guint timer = 0;
};

// A page process that does not answer in this time (busy, or gone) leaves the navigation the top
// document's, as if it had never been asked.
constexpr guint kFrameAnswerSeconds = 3;

void on_frame_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FrameQuestion> question(static_cast<FrameQuestion*>(data));
    if (question->timer) g_source_remove(question->timer);
    GError* error = nullptr;
    auto answer = adopt(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (error) g_error_free(error);
    GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
    gboolean holds = FALSE;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kFrameSourceReplyType)))
        g_variant_get(parameters, "(b)", &holds);
    if (hand_to_browser(holds ? Requester::frame : Requester::unknown, question->user_gesture,
                        question->window->activations))
        open_external(question->uri);
}

// The engine does not say whether a navigation is the top document's or a frame's, and a frame's first
// load (or a new source its parent gives it) carries nothing that tells it apart. The page process knows
// its frames: one that has this address for its source was loading it. The navigation is refused at
// once; only the link's going out waits for the answer. What the page process says can keep a link in,
// never let one out that would not have gone anyway.
void ask_page_about_frames(Window* self, std::string uri, bool user_gesture) {
    auto* question = new FrameQuestion{self, std::move(uri), user_gesture, adopt(g_cancellable_new())};
    question->timer = g_timeout_add(kFrameAnswerSeconds * 1000, [](gpointer data) -> gboolean {
        auto* question = static_cast<FrameQuestion*>(data);
        question->timer = 0;
        g_cancellable_cancel(question->cancellable.get());  // the answer's callback hands the link on
        return G_SOURCE_REMOVE;
    }, question);
    webkit_web_view_send_message_to_page(
        self->view,
        webkit_user_message_new(bridge::kFrameSourceMessage, g_variant_new("(s)", question->uri.c_str())),
        question->cancellable.get(), on_frame_answer, question);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          Window* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* reported = webkit_uri_request_get_uri(request);
    const char* uri = reported ? reported : "";  // no address is one that cannot be judged
    const bool new_window = type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    const Navigation verdict = new_window ? Navigation::open_outside : decide_navigation(uri, self->service_origin);
    if (verdict == Navigation::allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (verdict != Navigation::open_outside) return TRUE;
    // Asking for a second window: the user's own programs get the link.
    if (new_window) {
        open_external(uri);
        return TRUE;
    }
    // Leaving the service: the top document's link goes to the user's own programs, a frame's only
    // after the user's own click in it.
    const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    if (requester_from_fetch_destination(destination ? destination : "") == Requester::frame) {
        if (hand_to_browser(Requester::frame, user_gesture, self->activations)) open_external(uri);
        return TRUE;
    }
    ask_page_about_frames(self, uri, user_gesture);
    return TRUE;
}

// What counts as the user's own press for a frame's link: one the window itself received, which no
// page can make.
gboolean on_user_press(GtkWidget*, GdkEvent*, Window* self) {
    self->activations.seen();
    return FALSE;
}

// Scripted pop-ups arrive here without a new-window decision; they leave too.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, Window*) {
    if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))) open_external(uri);
    return nullptr;
}

// Closing keeps the page running for its reminders. Behind a tray the window hides; with no tray on
// the desktop (stock GNOME has none) a hidden window would be lost to the user, so it is minimised
// instead and stays in the dash and the task switcher.
gboolean on_delete(GtkWidget* widget, GdkEvent*, Window* self) {
    if (self->tray_shown)
        gtk_widget_hide(widget);
    else
        gtk_window_iconify(GTK_WINDOW(widget));
    return TRUE;
}

double monotonic_seconds() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

void stop_timer(guint& timer) {
    if (timer) g_source_remove(timer);
    timer = 0;
}

void reload_crashed_page(Window* self) {
    const std::string uri = std::move(self->crashed_uri);
    self->crashed_uri.clear();
    webkit_web_view_load_uri(self->view, uri.c_str());
}

// A dead page process leaves the last picture on screen but nothing runs any more: no reminders, no
// scripts, not even the blank-page check. Loading the page again starts a new process; meanwhile
// the reconnecting note stands in for the page, under the page's own address.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Window* self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (self->crashed_uri.empty()) {
        const char* uri = webkit_web_view_get_uri(view);
        self->crashed_uri = uri && *uri ? uri : "about:blank";
    }
    self->crash_note_pending = true;
    webkit_web_view_load_alternate_html(view, reconnect_note_html().c_str(), self->crashed_uri.c_str(), nullptr);
    stop_timer(self->reload_timer);
    self->reload_timer = g_timeout_add(self->crash_backoff.next_delay_seconds(monotonic_seconds()) * 1000, [](gpointer data) -> gboolean {
        auto* self = static_cast<Window*>(data);
        self->reload_timer = 0;
        reload_crashed_page(self);
        return G_SOURCE_REMOVE;
    }, self);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Window* self) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->crash_note_shown = self->crash_note_pending;
        self->crash_note_pending = false;
        // Anything else the user opened meanwhile is what the window shows now; the dead page is
        // not brought back over it.
        if (!self->crash_note_shown && self->reload_timer) {
            stop_timer(self->reload_timer);
            self->crashed_uri.clear();
        }
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED || self->crash_note_shown) return;
    self->crash_backoff.load_finished(monotonic_seconds());
}

constexpr double kPageMemoryPollSeconds = 300;

void add_script(WebKitUserContentManager* ucm, std::string_view source, const char* world) {
    std::string text(source);
    auto script = adopt(
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, script.get());
}

}  // namespace

MainWindow::MainWindow() : state_(std::make_unique<State>()) {}

// What was connected with this window's state as its data goes with it. The window and its view
// stay with the toolkit, which ends with the process: the page's process has been ended already.
MainWindow::~MainWindow() {
    State* self = state_.get();
    stop_timer(self->reload_timer);
    if (self->view) g_signal_handlers_disconnect_by_data(self->view, self);
    if (self->window) g_signal_handlers_disconnect_by_data(self->window, self);
}

Status MainWindow::create(const WindowOptions& options) {
    require_main_thread("MainWindow::create");
    State* self = state_.get();
    self->service_origin = options.service_origin;

    auto data = adopt(webkit_website_data_manager_new("base-data-directory", options.data_directory.c_str(),
                                                      "base-cache-directory", options.data_directory.c_str(),
                                                      nullptr));
    // The page process measures its own memory on a timer, by reading the whole of its memory map;
    // at the default of every 30 seconds that was most of what an idle page cost. A planner page
    // comes nowhere near the limits it checks against, so every five minutes is plenty.
    auto pressure = adopt(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kPageMemoryPollSeconds);
    auto context = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                         "memory-pressure-settings", pressure.get(), nullptr)));
    // The page process sees only what the engine's sandbox gives it: the display, fonts, the system's
    // libraries and settings, none of the user's files. Its downloads are written by the network
    // process, its storage too, and everything else it asks of the program goes through the bridge.
    webkit_web_context_set_sandbox_enabled(context.get(), options.page_sandbox);
    std::string cookies = options.data_directory + "/cookies";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve_asset, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context.get()),
                                                          scheme.c_str());
    save_downloads(context.get(), *options.notifier);
    check_spelling(context.get());
    load_bridge_into_page_process(context.get());

    auto ucm = adopt(webkit_user_content_manager_new());
    add_script(ucm.get(), embedded::bridge_page(), nullptr);
    add_script(ucm.get(), embedded::bridge_world(), kBridgeWorld);
    if (!options.blank_page_script.empty()) add_script(ucm.get(), options.blank_page_script, kBridgeWorld);
    add_script(ucm.get(), embedded::script_desktop(), nullptr);
    add_script(ucm.get(), localized_reconnect_script(embedded::script_reconnect()), nullptr);

    auto settings = adopt(webkit_settings_new());
    // A planner page needs no GPU compositing; without it the engine costs far less memory.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The window is hidden most of the day, and that is when reminders matter: a hidden page's
    // repeating timers must keep their schedule. Painting of a hidden page stays suspended.
    auto features = adopt(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
            webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
    }

    self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                              settings.get(), "user-content-manager", ucm.get(), nullptr));

    gtk_window_set_default_icon(application_icon().get());
    self->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(self->window, "Tavori");
    gtk_window_set_default_size(self->window, 1240, 820);
    GdkGeometry hints{};
    hints.min_width = 380;
    hints.min_height = 520;
    gtk_window_set_geometry_hints(self->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
    // Keys go to the page from the start (Ctrl+Q, the page's own shortcuts), not only after a click.
    gtk_widget_grab_focus(GTK_WIDGET(self->view));

    // Before the window's own handlers: its page and its button are this one's to answer.
    options.client_certificates->offer(self->window, self->view);
    options.bridge->install(self->view);
    options.server_passwords->follow(self->view);
    g_signal_connect(self->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(self->view, "create", G_CALLBACK(on_create), self);
    g_signal_connect(self->view, "button-press-event", G_CALLBACK(on_user_press), self);
    g_signal_connect(self->view, "key-press-event", G_CALLBACK(on_user_press), self);
    g_signal_connect(self->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self);
    g_signal_connect(self->view, "load-changed", G_CALLBACK(on_load_changed), self);
    self->reconnect = options.reconnect;
    if (self->reconnect) self->reconnect->follow(self->view, self->service_origin);
    explain_certificate_trouble(self->view, options.start_url);
    self->color_scheme = std::make_unique<DesktopColorScheme>(*options.session_bus);

    if (options.window_state) options.window_state->follow(self->window);
    if (options.page_zoom) options.page_zoom->follow(self->window, self->view);
    options.notifier->follow_page(self->view);
    g_signal_connect(self->window, "delete-event", G_CALLBACK(on_delete), self);

    webkit_web_view_load_uri(self->view, options.start_url.c_str());
    if (!options.activation_token.empty()) gtk_window_set_startup_id(self->window, options.activation_token.c_str());
    gtk_widget_show_all(GTK_WIDGET(self->window));
    return {};
}

GtkWindow* MainWindow::window() const { return state_->window; }
WebKitWebView* MainWindow::view() const { return state_->view; }

GtkWindow* MainWindow::show(std::uint32_t action_time, const std::string& activation_token) {
    require_main_thread("MainWindow::show");
    GtkWindow* window = state_->window;
    if (!window) return nullptr;
    // A window manager that guards against focus stealing (KWin does) gives the focus only for a user
    // action newer than the active window's last one. Without a time, GTK offers the time of the last
    // event on its own connection, which none of the ways in passes through: the shortcut's key press
    // comes on a connection of its own, a tray click and a hand-off over D-Bus. So the request carries
    // the action's own time, or the X server's current time when it came with none; the window's user
    // time is set first, so that the map that showing may cause already carries it.
    guint32 time = action_time;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && GDK_IS_X11_WINDOW(surface)) {
        if (time == 0) time = gdk_x11_get_server_time(surface);
        gdk_x11_window_set_user_time(surface, time);
    }
    // A Wayland compositor focuses a window only with a token from the user's action; GTK sends it
    // with the next activation of the window. Under X11 the same call ends the launcher's startup
    // notification.
    if (!activation_token.empty()) gtk_window_set_startup_id(window, activation_token.c_str());
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present_with_time(window, time);
    return window;
}

void MainWindow::set_tray_shown(bool shown) {
    require_main_thread("MainWindow::set_tray_shown");
    state_->tray_shown = shown;
    GtkWindow* window = state_->window;
    if (shown || !window || gtk_widget_get_visible(GTK_WIDGET(window))) return;
    // Hidden behind a tray that has gone: back where the user can find it, without getting in the way.
    gtk_window_iconify(window);
    gtk_widget_show(GTK_WIDGET(window));
}

void MainWindow::open(const std::string& url) {
    require_main_thread("MainWindow::open");
    if (WebKitWebView* view = state_->view) webkit_web_view_load_uri(view, url.c_str());
}

void MainWindow::retry_page_now() {
    require_main_thread("MainWindow::retry_page_now");
    State* self = state_.get();
    if (self->reload_timer) {
        stop_timer(self->reload_timer);
        reload_crashed_page(self);
        return;
    }
    if (self->reconnect) self->reconnect->try_now();
}

void MainWindow::end_page() {
    if (WebKitWebView* view = state_->view) webkit_web_view_terminate_web_process(view);
}

void MainWindow::evaluate(std::string script) {
    post_to_main([self = state_.get(), script = std::move(script)] {
        if (WebKitWebView* view = self->view)
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace tavori
