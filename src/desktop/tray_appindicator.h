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

class MainWindow;
class Notifier;
class ProgramActions;
class SessionBus;

// What the update entries do, on the GUI thread; each returns at once.
struct TrayUpdateActions {
    std::function<void()> check;
    std::function<void()> install;
    std::function<void()> restart;
};

// The tray icon and its menu. The application makes the object with what the menu's choices
// reach, and builds the tray in the setup step. Main thread only.
class Tray {
public:
    Tray(ProgramActions& program, MainWindow& window, SessionBus& bus, Notifier& notifier);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Loads the indicator library. The error is the whole message for standard error: it begins
    // "Failed to load ayatana-appindicator3 or appindicator3 dynamic library" and lists each loader
    // message on a line of its own.
    Status load_library();

    // Builds the seven entries, the menu and the icon. `login_enabled` gives the login item's tick;
    // `login` is what the item switches. Once, after load_library().
    Status build(bool login_enabled, const LoginStart& login);

    // Never waits. Puts the entry that finishes a ready update at the very top, with a separator
    // below it; choosing it runs the update action of that name. Only once the tray is built.
    void insert_update_entry(UpdateFinish finish, std::string label);

    // Never waits. Replaces what the update entries do.
    void set_update_actions(TrayUpdateActions actions);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
