// The desktop's light or dark preference, as the Settings portal publishes it
// ("org.freedesktop.appearance" "color-scheme"), decides whether the window asks for the dark
// variant, and with it the page's prefers-color-scheme.
#pragma once

#include <cstdint>
#include <optional>

namespace tavori {

// 1 asks for dark, 2 for light; 0 (no preference) and values this program does not know leave the
// toolkit's own setting: nothing.
std::optional<bool> prefer_dark_for_color_scheme(std::uint32_t color_scheme);

}  // namespace tavori
