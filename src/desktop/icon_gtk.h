// The program's icon as the toolkit takes it: the window's default icon and the tray's image.
#pragma once

#include "glib_ptr.h"

namespace tavori {

// The compiled-in 32×32 image, over the program's own read-only pixels (never copied, never written).
// Any thread.
GPtr<GdkPixbuf> application_icon();

}  // namespace tavori
