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

// The length of the character the bytes start with, or 0 when they do not start with one by the
// rule above: the shortest start that is text is that character, as no character is longer than
// four bytes.
inline std::size_t utf8_character_length(std::string_view bytes) {
    for (std::size_t length = 1; length <= 4 && length <= bytes.size(); ++length)
        if (is_utf8(bytes.substr(0, length))) return length;
    return 0;
}

// The length of UTF-8 text in UTF-16 code units, as a page's script counts it: one for each
// character, two for each beyond U+FFFF (a four-byte sequence). Meant for text already known to be
// UTF-8; other bytes are counted as if they were.
inline std::size_t utf16_length(std::string_view text) {
    std::size_t length = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) ++length;  // every byte that starts a character
        if (byte >= 0xF0) ++length;           // a character beyond the basic plane
    }
    return length;
}

// Bytes as text, each invalid UTF-8 sequence replaced by U+FFFD. The text ends at the first NUL byte.
inline std::string text_from_bytes(std::string_view bytes) {
    return adopt(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()))).get();
}

}  // namespace tavori
