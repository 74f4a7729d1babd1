// The kind of display that GTK opened.
#pragma once

#include "activation.h"

namespace tavori {

// What GTK opened decides, not the environment: with both DISPLAY and WAYLAND_DISPLAY set GTK
// prefers Wayland, and GDK_BACKEND may say otherwise again. Main thread, after gtk_init.
DisplayKind display_kind();

}  // namespace tavori
