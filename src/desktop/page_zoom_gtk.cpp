#include "page_zoom_gtk.h"

#include "glib_ptr.h"
#include "main_thread.h"
#include "page_zoom.h"
#include "settings_file.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>

namespace tavori {

struct PageZoom::State {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    double level = kDefaultZoom;
    double scrolled = 0;  // a touchpad's smooth scrolling, until it adds up to a step
    guint save_timer = 0;
};

namespace {

using Zoom = PageZoom::State;

// A burst of Ctrl+scroll steps reaches the disk once, this long after the last one.
constexpr guint kSaveDelayMilliseconds = 500;

void save(Zoom* zoom) {
    if (zoom->save_timer) g_source_remove(zoom->save_timer);
    zoom->save_timer = 0;
    change_settings([zoom](Settings& settings) { settings.zoom = zoom->level; });
}

void step(Zoom* zoom, ZoomStep direction) {
    const double level = next_zoom(zoom->level, direction);
    if (level == zoom->level) return;
    zoom->level = level;
    webkit_web_view_set_zoom_level(zoom->view, level);
    if (zoom->save_timer) g_source_remove(zoom->save_timer);
    zoom->save_timer = g_timeout_add(kSaveDelayMilliseconds, [](gpointer data) -> gboolean {
        auto* zoom = static_cast<Zoom*>(data);
        zoom->save_timer = 0;
        save(zoom);
        return G_SOURCE_REMOVE;
    }, zoom);
}

bool only_control(guint state) {
    // Shift is allowed: plus is a shifted key on many layouts.
    const guint held = state & gtk_accelerator_get_default_mod_mask();
    return (held & GDK_CONTROL_MASK) && !(held & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK));
}

std::optional<ZoomStep> zoom_key(const GdkEventKey* event) {
    if (!only_control(event->state)) return std::nullopt;
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    if (!name) return std::nullopt;
    auto lower = adopt(g_ascii_strdown(name, -1));
    return zoom_step_for_key(lower.get());
}

// The window sees every key before the view. A zoom key goes to the page first; the engine hands a
// key back to the window when the page did not take it (no preventDefault on its keydown, no
// editing command), and that second time it zooms. Other keys go their usual way.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, Zoom* zoom) {
    auto direction = zoom_key(event);
    if (!direction) return FALSE;
    if (gtk_window_propagate_key_event(GTK_WINDOW(window), event)) return TRUE;
    step(zoom, *direction);
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, Zoom* zoom) {
    if (!only_control(event->state)) return FALSE;
    switch (event->direction) {
        case GDK_SCROLL_UP: step(zoom, ZoomStep::in); break;
        case GDK_SCROLL_DOWN: step(zoom, ZoomStep::out); break;
        case GDK_SCROLL_SMOOTH:
        {
            const ScrollSteps scroll = zoom_scroll_steps(zoom->scrolled, event->delta_y);
            zoom->scrolled = scroll.kept;
            for (int i = 0; i < std::abs(scroll.steps); ++i) step(zoom, scroll.steps < 0 ? ZoomStep::in : ZoomStep::out);
            break;
        }
        default: break;
    }
    return TRUE;  // Ctrl+scroll zooms and does not scroll
}

}  // namespace

PageZoom::PageZoom() : state_(std::make_unique<State>()) {}

PageZoom::~PageZoom() {
    if (state_->save_timer) g_source_remove(state_->save_timer);
    // The window and its view outlive the application; they no longer zoom through it.
    if (state_->window) g_signal_handlers_disconnect_by_data(state_->window, state_.get());
    if (state_->view) g_signal_handlers_disconnect_by_data(state_->view, state_.get());
}

void PageZoom::follow(GtkWindow* window, WebKitWebView* view) {
    require_main_thread("PageZoom::follow");
    state_->window = window;
    state_->view = view;
    state_->level = read_settings().zoom;
    if (state_->level != kDefaultZoom) webkit_web_view_set_zoom_level(view, state_->level);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), state_.get());
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), state_.get());
}

void PageZoom::write() {
    if (state_->save_timer) save(state_.get());
}

}  // namespace tavori
