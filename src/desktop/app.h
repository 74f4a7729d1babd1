// The program as a whole: the one object that makes the desktop services in their order, runs the
// event loop and takes everything down again in the reverse order. Only main includes this; what the
// rest of the program may ask of the whole is in actions.h, which the application answers.
#pragma once

#include "actions.h"
#include "activation.h"
#include "bridge_webkit.h"
#include "client_certificate_webkit.h"
#include "global_shortcut.h"
#include "launcher_badge_dbus.h"
#include "login_start.h"
#include "machine_sleep_dbus.h"
#include "notifications_dbus.h"
#include "page_zoom_gtk.h"
#include "reconnect_gtk.h"
#include "server_password_webkit.h"
#include "session_bus.h"
#include "result.h"
#include "single_instance_dbus.h"
#include "tray_appindicator.h"
#include "updates_desktop.h"
#include "window_gtk.h"
#include "window_state_gtk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef unsigned int guint;

namespace tavori {

// Lives in main's frame for the whole run. Every event-loop callback that needs it gets it as its
// data, and every part it makes that asks something of the whole gets it as ProgramActions: there
// is no other way to reach it, and nothing of it is kept anywhere else.
class App final : public ProgramActions {
public:
    App(int argc, char** argv);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Starts the program, runs the event loop until the user quits, and ends the program. Returns
    // the process's exit status: 0 after Quit, a hand-off or a restart, 101 when start-up failed.
    int run();

    // ProgramActions, for the parts; GUI thread.
    void quit() override;
    void quick_add(std::uint32_t action_time, std::string activation_token) override;
    void restart() override;

private:
    // Start-up, in the order run() calls them.
    void prepare_process();
    void end_on_signals();
    Result<InstanceRole> claim_instance();
    Status read_login_settings();
    void follow_global_shortcuts();
    void probe_page_sandbox();

    // What a later launch of the program hands over: bring the window forward, or open quick add
    // when any argument is "--quick-add", with the token that the later launch's launcher gave
    // it; a link among the arguments (tavori://PATH) first loads its page. From the main loop.
    void on_second_instance(const std::vector<std::string>& argv, const Activation& activation);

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

    // What the application owns, in the order it is made; each goes in the reverse order. A part
    // that others reach is made before them and handed to them as they are made. The shared
    // session connection comes first, opened when a part first needs it, and goes last.
    SessionBus session_bus_;
    SingleInstance single_instance_;
    std::unique_ptr<WindowStateService> window_state_;
    // The main window; its window and page are made in setup, and until then it has none. The
    // notifier's clicks and the tray bring it forward.
    MainWindow window_;
    Notifier notifier_{session_bus_, window_};
    // What the window and the update manager both answer the home server with.
    HomeServerPasswords server_passwords_;
    ClientCertificates client_certificates_;
    DesktopUpdates updates_{*this, notifier_, server_passwords_, client_certificates_};
    // Start at login's settings, fixed when the service is registered at start-up.
    LoginStart login_settings_;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    PageZoom page_zoom_;
    LauncherBadge launcher_badge_{session_bus_};
    Bridge bridge_{*this, launcher_badge_, notifier_};
    Reconnect reconnect_;
    std::unique_ptr<MachineSleepWatch> machine_sleep_;
    Tray tray_{*this, window_, session_bus_, notifier_};

    // How setup went: nothing until its first part has run.
    std::optional<Status> setup_status_;
    // Set when a setup failure has already written its own message.
    bool setup_failure_reported_ = false;
    // The second part of setup while it waits for the loop to be idle; 0 once it has run.
    guint finish_setup_source_ = 0;
    // A first launch's delayed quick add while it waits; 0 once it has run.
    guint first_quick_add_source_ = 0;
    // Set when the loop ended for a restart.
    bool restart_requested_ = false;
};

// The program's entry: the application's whole run. Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace tavori
