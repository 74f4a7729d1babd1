// The program's settings file, beside the window-state file. Each part of the program keeps its own
// members of it (the zoom level, the certificates chosen per server) and writes only those: a write
// reads the file afresh and changes its members alone, so that no part undoes what another wrote.
#pragma once

#include "page_zoom.h"

#include <functional>

namespace tavori {

// Main thread. What the file holds now; the defaults when it is missing or not ours.
Settings read_settings();

// Main thread. Reads the file, applies `change`, and writes it when its bytes differ. Nothing can be
// done about a failure: what changed still holds for this run.
void change_settings(const std::function<void(Settings&)>& change);

}  // namespace tavori
