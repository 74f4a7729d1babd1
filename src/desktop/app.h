// The program as a whole: the one object that makes the desktop services in their order, runs the
// event loop and takes everything down again in the reverse order. Only main includes this; what the
// rest of the program may ask of the whole is in actions.h.
#pragma once

#include "activation.h"
#include "launcher_badge_dbus.h"
#include "login_start.h"
#include "machine_sleep_dbus.h"
#include "page_zoom_gtk.h"
#include "reconnect_gtk.h"
#include "result.h"
#include "single_instance_dbus.h"
#include "window_state_gtk.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef unsigned int guint;

namespace tavori {

// Lives in main's frame for the whole run. Every event-loop callback that needs it gets it as its
// data: there is no other way to reach it, and nothing of it is kept anywhere else.
class App {
public:
    App(int argc, char** argv);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Starts the program, runs the event loop until the user quits, and ends the program. Returns
    // the process's exit status: 0 after Quit, a hand-off or a restart, 101 when start-up failed.
    int run();

private:
    // Start-up, in the order run() calls them.
    void prepare_process();
    void end_on_signals();
    Result<InstanceRole> claim_instance();
    Status read_login_settings();
    void follow_global_shortcuts();
    void probe_page_sandbox();

    // Setup, in the event loop: the window once the sandbox's answer is in, the rest once the page
    // has had the loop to itself for a moment.
    void on_sandbox_answer(std::optional<std::string> refusal);
    Status setup(bool page_sandbox);
    void defer_finish_setup();
    Status finish_setup();
    void follow_machine_sleep();

    // The way out once the loop has ended: the reverse of the way in. Returns the exit status.
    int end();

    int argc_;
    char** argv_;
    std::vector<std::string> args_;
    Activation launch_;
    std::vector<guint> signal_sources_;

    // What the application owns, in the order it is made; each goes in the reverse order.
    SingleInstance single_instance_;
    std::unique_ptr<WindowStateService> window_state_;
    // Start at login's settings, fixed when the service is registered at start-up.
    LoginStart login_settings_;
    PageZoom page_zoom_;
    LauncherBadge launcher_badge_;
    Reconnect reconnect_;
    std::unique_ptr<MachineSleepWatch> machine_sleep_;

    // How setup went: nothing until its first part has run.
    std::optional<Status> setup_status_;
    // Set when a setup failure has already written its own message.
    bool setup_failure_reported_ = false;
    // The second part of setup while it waits for the loop to be idle; 0 once it has run.
    guint finish_setup_source_ = 0;
};

// The program's entry: the application's whole run. Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace tavori
