// What the program says when a child process could not be started through GIO.
#pragma once

#include "result.h"

#include <glib.h>

namespace tavori {

// Any thread. Frees the error of a failed start (g_subprocess_launcher_spawnv and the like) and
// gives the operating system's text for it, as for any other system call that failed; GLib's own
// wording only when it names no system error.
Error start_failure(GError*& error);

}  // namespace tavori
