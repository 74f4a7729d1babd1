// The tray icon and its menu: the way back to the window while it is hidden. Built once in the
// setup step; the indicator library is loaded at run time.
#pragma once

#include "login_start.h"
#include "result.h"
#include "update_finish.h"

#include <functional>
#include <memory>
#include <string>

namespace tavori {

// What the update entries do, on the GUI thread; each returns at once.
struct TrayUpdateActions {
    std::function<void()> check;
    std::function<void()> install;
    std::function<void()> restart;
};

struct TrayState;

// The shared handle to the tray menu, given to the update manager.
class TrayMenu {
public:
    explicit TrayMenu(TrayState* state) : state_(state) {}

    // Main thread; never waits. Puts the entry that finishes a ready update at the very top, with a
    // separator below it; choosing it runs the update action of that name.
    void insert_update_entry(UpdateFinish finish, std::string label);

    // Main thread; never waits. Replaces what the update entries do.
    void set_update_actions(TrayUpdateActions actions);

private:
    TrayState* state_;  // lives as long as the process
};

// Loads the indicator library. The error is the whole message for standard error: it begins
// "Failed to load ayatana-appindicator3 or appindicator3 dynamic library" and lists each loader
// message on a line of its own. Main thread only.
Status load_tray_library();

// Builds the seven entries, the menu and the icon. `login_enabled` gives the login item's tick;
// `login` is what the item switches. Main thread only, after load_tray_library().
Result<std::shared_ptr<TrayMenu>> build_tray(bool login_enabled, const LoginStart& login);

}  // namespace tavori
