// The count on the program's launcher icon, sent to the desktop's docks on the session bus
// (com.canonical.Unity.LauncherEntry's Update signal).
#pragma once

#include "app_badge.h"

namespace tavori {

// GUI thread; never waits. Shows the badge the page asked for.
void show_launcher_badge(const Badge& badge);

// GUI thread, as the program ends: a count the page set does not outlive the program. Waits until
// the bus has the clearing signal (a local socket: moments); nothing when no badge was ever shown.
void clear_launcher_badge();

}  // namespace tavori
