/*
 * Maps the portal's number to an optional flag; nothing means no override.
 */
#include "color_scheme.h"

namespace tavori {

std::optional<bool> prefer_dark_for_color_scheme(std::uint32_t color_scheme) {
    switch (color_scheme) {
        case 1: return true;
        case 2: return false;
        default: return std::nullopt;
    }
}

}  // namespace tavori
