// Build step: decodes a 32×32 PNG into the raw RGBA pixels compiled into the program.
//   icon-rgba INPUT.png OUTPUT.rgba
#include "glib_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

using tavori::adopt;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    GError* error = nullptr;
    auto png = adopt(gdk_pixbuf_new_from_file(argv[1], &error));
    if (!png) {
        std::fprintf(stderr, "icon-rgba: %s\n", tavori::take_error_text(error).c_str());
        return 1;
    }
    if (gdk_pixbuf_get_width(png.get()) != 32 || gdk_pixbuf_get_height(png.get()) != 32) {
        std::fprintf(stderr, "icon-rgba: %s is not 32×32\n", argv[1]);
        return 1;
    }
    // Both branches yield a reference that rgba owns. An image without alpha gets an opaque
    // channel, so each pixel takes four bytes from here on.
    auto rgba = adopt(gdk_pixbuf_get_has_alpha(png.get()) ? GDK_PIXBUF(g_object_ref(png.get()))
                                                          : gdk_pixbuf_add_alpha(png.get(), FALSE, 0, 0, 0));
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    int stride = gdk_pixbuf_get_rowstride(rgba.get());
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    // Rows in memory may be padded up to the stride, so each is written separately without its
    // padding: 32 rows of 128 bytes, 4096 in all.
    for (int row = 0; row < 32; ++row) std::fwrite(pixels + row * stride, 1, 32 * 4, out);
    std::fclose(out);
    return 0;
}
