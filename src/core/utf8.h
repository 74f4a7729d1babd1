// Bytes from outside that ought to be UTF-8 text and may not be: program arguments, paths, the
// environment. One rule for all of them, GLib's: a NUL byte is not text.
#pragma once

#include "glib_ptr.h"

#include <string>
#include <string_view>

namespace tavori {

inline bool is_utf8(std::string_view bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

// Bytes as text, each invalid UTF-8 sequence replaced by U+FFFD. The text ends at the first NUL byte.
inline std::string text_from_bytes(std::string_view bytes) {
    return adopt(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()))).get();
}

}  // namespace tavori
