#include "window_state_gtk.h"

#include "config.h"
#include "file_writer.h"
#include "main_thread.h"
#include "page_calls.h"
#include "window_state.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>


namespace tavori {

struct FollowedWindow {
    WindowStateService::State* service;
    std::string label;
    GtkWindow* window = nullptr;  // weak: cleared when the window is finalised
    std::int32_t x = 0, y = 0;    // the last outer position and inner size seen, in logical pixels,
    std::int32_t width = 0, height = 0;  // to tell a move from a resize
};

struct WindowStateService::State {
    explicit State(std::optional<std::filesystem::path> file);

    WindowStateCache cache;
    std::optional<std::filesystem::path> file;
    std::vector<std::unique_ptr<FollowedWindow>> followed;
    guint save_timer = 0;
};

namespace {


using Service = WindowStateService::State;

// A change reaches the disk this long after the last one: dragging a window reports a move for
// every step, and a display that goes away (a logout that kills the session first) or a killed
// process would otherwise take every change since the start with it.
constexpr guint kSaveDelayMilliseconds = 1000;

WindowStates load(const std::optional<std::filesystem::path>& file) {
    if (!file) return {};
    auto bytes = read_file(*file, kWindowStateMaxBytes);
    if (!bytes) return {};
    auto states = parse_window_states(*bytes);
    return states ? *states : WindowStates{};
}

// A Wayland compositor places windows itself and never tells a client where: GTK then reports 0,0
// and ignores moves.
bool knows_position(GtkWindow* window) { return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

GdkWindowState gdk_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

WindowSnapshot snapshot(GtkWindow* window) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    const GdkWindowState state = gdk_state(window);
    WindowSnapshot now;
    now.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    now.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    now.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    now.decorated = gtk_window_get_decorated(window);
    now.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    gtk_window_get_size(window, &now.width, &now.height);
    now.position_known = knows_position(window);
    if (now.position_known) gtk_window_get_position(window, &now.x, &now.y);
    now.width *= scale;
    now.height *= scale;
    now.x *= scale;
    now.y *= scale;
    return now;
}

std::vector<MonitorRect> monitors(GtkWindow* window) {
    std::vector<MonitorRect> out;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        const std::int64_t scale = gdk_monitor_get_scale_factor(monitor);
        out.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
    }
    return out;
}

void restore(Service* service, GtkWindow* window, const std::string& label) {
    auto saved = service->cache.remembered(label);
    if (!saved) {
        WindowSnapshot current = snapshot(window);
        current.visible = true;  // it is shown right below; its size and place count already
        SavedWindow now;
        update_from_window(now, current);
        service->cache.set(label, now);
        gtk_window_present(window);
        return;
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gtk_window_set_decorated(window, saved->decorated);
    // A place on a monitor that is gone would put the window out of reach: the window manager
    // chooses instead. Under Wayland the compositor always chooses.
    if (knows_position(window) && monitor_holding_a_corner(*saved, monitors(window))) {
        const auto [x, y] = own_place(*saved);
        gtk_window_move(window, x / scale, y / scale);
    }
    // A size of 0 is no size: the window keeps its built-in one.
    if (saved->width / scale > 0 && saved->height / scale > 0)
        gtk_window_resize(window, static_cast<int>(saved->width / scale), static_cast<int>(saved->height / scale));
    if (saved->maximized) gtk_window_maximize(window);
    if (saved->fullscreen)
        gtk_window_fullscreen(window);
    else
        gtk_window_unfullscreen(window);
    // Not visible hides nothing: a window closed to the tray still opens at the next start.
    if (saved->visible) gtk_window_present(window);
}

// Every record from its window as it is now, written when the bytes differ.
void save(Service* service) {
    if (!service->file) return;
    auto states = service->cache.update_all([service](const std::string& label, SavedWindow& saved) {
        for (const auto& f : service->followed) {
            if (f->label == label && f->window) update_from_window(saved, snapshot(f->window));
        }
    });
    // Nothing can be done about a failure: the previous file is still there, and the next change or
    // the exit tries again.
    (void)write_if_changed(*service->file, serialize_window_states(states));
}

void save_soon(Service* service) {
    if (service->save_timer) g_source_remove(service->save_timer);
    service->save_timer = g_timeout_add(kSaveDelayMilliseconds, [](gpointer data) -> gboolean {
        auto* service = static_cast<Service*>(data);
        service->save_timer = 0;
        save(service);
        return G_SOURCE_REMOVE;
    }, service);
}

gboolean on_delete(GtkWidget*, GdkEvent*, FollowedWindow* f) {
    // Runs before the close handling hides the window, so the record holds it as the user saw it.
    if (f->window) f->service->cache.update(f->label, snapshot(f->window));
    save_soon(f->service);
    return FALSE;
}

// Milliseconds on the monotonic clock, for telling the window manager's steps from the user's.
std::int64_t now_ms() { return g_get_monotonic_time() / 1000; }

gboolean on_state_changed(GtkWidget*, GdkEventWindowState* event, FollowedWindow* f) {
    constexpr auto filling = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    if ((event->changed_mask & filling) && (event->new_window_state & filling))
        f->service->cache.started_filling(f->label, now_ms());
    save_soon(f->service);  // maximised, full screen, minimised: read from the window when the file is written
    return FALSE;
}

void on_shown_or_hidden(GtkWidget*, FollowedWindow* f) { save_soon(f->service); }

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, FollowedWindow* f) {
    if (!f->window) return FALSE;
    const GdkWindowState state = gdk_state(f->window);
    // A hidden window's place is no longer kept by the window manager: what it reports is not
    // where the user left it.
    const bool out_of_sight = (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) ||
                              !gtk_widget_get_visible(GTK_WIDGET(f->window));
    const bool filling = state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(f->window));
    // The event gives the inner window's place; what is kept is the outer frame's.
    int x = 0, y = 0;
    gtk_window_get_position(f->window, &x, &y);
    if (knows_position(f->window) && (x != f->x || y != f->y)) {
        f->x = x;
        f->y = y;
        f->service->cache.moved(f->label, x * scale, y * scale, out_of_sight, filling, now_ms());
    }
    if (event->width != f->width || event->height != f->height) {
        f->width = event->width;
        f->height = event->height;
        f->service->cache.resized(f->label, static_cast<std::uint32_t>(event->width * scale),
                               static_cast<std::uint32_t>(event->height * scale), out_of_sight, filling,
                               now_ms());
    }
    save_soon(f->service);
    return FALSE;
}

void follow_window(Service* service, GtkWindow* window, const std::string& label) {
    // Kept until the service ends: the exit write needs it even once the window is gone.
    auto& f = service->followed.emplace_back(new FollowedWindow{service, label, window});
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&f->window));
    gtk_window_get_position(window, &f->x, &f->y);
    gtk_window_get_size(window, &f->width, &f->height);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), f.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), f.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state_changed), f.get());
    g_signal_connect(window, "show", G_CALLBACK(on_shown_or_hidden), f.get());
    g_signal_connect(window, "hide", G_CALLBACK(on_shown_or_hidden), f.get());
}

}  // namespace

WindowStateService::State::State(std::optional<std::filesystem::path> file)
    : cache(load(file)), file(std::move(file)) {}

WindowStateService::WindowStateService() {
    require_main_thread("WindowStateService");
    state_ = std::make_unique<State>(window_state_file_here(config::identifier));
}

WindowStateService::~WindowStateService() {
    if (state_->save_timer) g_source_remove(state_->save_timer);
    // A window that outlives the service no longer reports to it.
    for (const auto& f : state_->followed) {
        if (!f->window) continue;
        g_signal_handlers_disconnect_by_data(f->window, f.get());
        g_object_remove_weak_pointer(G_OBJECT(f->window), reinterpret_cast<gpointer*>(&f->window));
    }
}

void WindowStateService::follow(GtkWindow* window) {
    const std::string label(kMainWindow);
    restore(state_.get(), window, label);
    state_->cache.insert_if_missing(label);
    follow_window(state_.get(), window, label);
}

void WindowStateService::write() {
    if (state_->save_timer) g_source_remove(state_->save_timer);
    state_->save_timer = 0;
    save(state_.get());
}

}  // namespace tavori
