// Follows the desktop's light or dark preference from the Settings portal.
#pragma once

namespace tavori {

// Main thread, once, after GTK is initialised. Without a portal nothing changes.
void follow_desktop_color_scheme();

}  // namespace tavori
