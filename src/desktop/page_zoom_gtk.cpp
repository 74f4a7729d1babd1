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

namespace {

struct Zoom {
    WebKitWebView* view = nullptr;
    double level = kDefaultZoom;
    double scrolled = 0;  // a touchpad's smooth scrolling, until it adds up to a step
    guint save_timer = 0;
};

Zoom* zoom = nullptr;

// A burst of Ctrl+scroll steps reaches the disk once, this long after the last one.
constexpr guint kSaveDelayMilliseconds = 500;

void save() {
    if (zoom->save_timer) g_source_remove(zoom->save_timer);
    zoom->save_timer = 0;
    change_settings([](Settings& settings) { settings.zoom = zoom->level; });
}

void step(ZoomStep direction) {
    const double level = next_zoom(zoom->level, direction);
    if (level == zoom->level) return;
    zoom->level = level;
    webkit_web_view_set_zoom_level(zoom->view, level);
    if (zoom->save_timer) g_source_remove(zoom->save_timer);
    zoom->save_timer = g_timeout_add(kSaveDelayMilliseconds, [](gpointer) -> gboolean {
        zoom->save_timer = 0;
        save();
        return G_SOURCE_REMOVE;
    }, nullptr);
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
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
    auto direction = zoom_key(event);
    if (!direction) return FALSE;
    if (gtk_window_propagate_key_event(GTK_WINDOW(window), event)) return TRUE;
    step(*direction);
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    if (!only_control(event->state)) return FALSE;
    switch (event->direction) {
        case GDK_SCROLL_UP: step(ZoomStep::in); break;
        case GDK_SCROLL_DOWN: step(ZoomStep::out); break;
        case GDK_SCROLL_SMOOTH:
        {
            const ScrollSteps scroll = zoom_scroll_steps(zoom->scrolled, event->delta_y);
            zoom->scrolled = scroll.kept;
            for (int i = 0; i < std::abs(scroll.steps); ++i) step(scroll.steps < 0 ? ZoomStep::in : ZoomStep::out);
            break;
        }
        default: break;
    }
    return TRUE;  // Ctrl+scroll zooms and does not scroll
}

}  // namespace

void follow_page_zoom(GtkWindow* window, WebKitWebView* view) {
    require_main_thread("follow_page_zoom");
    zoom = new Zoom{};  // lives as long as the process
    zoom->view = view;
    zoom->level = read_settings().zoom;
    if (zoom->level != kDefaultZoom) webkit_web_view_set_zoom_level(view, zoom->level);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
}

void write_page_zoom() {
    if (zoom && zoom->save_timer) save();
}

}  // namespace tavori
