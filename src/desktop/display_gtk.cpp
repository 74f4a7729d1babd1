/*
 * Checks the type of GDK's default display at run time; a missing display or another backend
 * counts as other.
 */
#include "display_gtk.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace tavori {

DisplayKind display_kind() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) return DisplayKind::wayland;
    if (display && GDK_IS_X11_DISPLAY(display)) return DisplayKind::x11;
    return DisplayKind::other;
}

}  // namespace tavori
