// The count on the program's launcher icon, sent to the desktop's docks on the session bus
// (com.canonical.Unity.LauncherEntry's Update signal).
#pragma once

#include "app_badge.h"

namespace tavori {

class SessionBus;

// The application owns it; the page bridge shows what the page asks for through it. GUI thread only.
class LauncherBadge {
public:
    explicit LauncherBadge(SessionBus& bus) : bus_(bus) {}

    // Never waits. Shows the badge the page asked for.
    void show(const Badge& badge);

    // As the program ends: a count the page set does not outlive the program. Waits until the bus
    // has the clearing signal (a local socket: moments); nothing when no badge was ever shown.
    void clear();

private:
    SessionBus& bus_;
    // Whether a badge has been shown this run, and so must be taken away at the end.
    bool shown_ = false;
};

}  // namespace tavori
