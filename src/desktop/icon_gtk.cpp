/*
 * Builds a pixbuf over the embedded RGBA bytes.
 */
#include "icon_gtk.h"

#include "embedded.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tavori {

GPtr<GdkPixbuf> application_icon() {
    constexpr int kSide = 32;
    const std::string_view pixels = embedded::icon_rgba_32();
    auto bytes = adopt(g_bytes_new_static(pixels.data(), pixels.size()));
    // Four bytes a pixel make rows of 128 bytes, 4096 in all.
    return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4));
}

}  // namespace tavori
