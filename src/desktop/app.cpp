#include "app.h"

#include "app_links.h"
#include "app_menu.h"
#include "base_directories.h"
#include "bridge_webkit.h"
#include "config.h"
#include "display_gtk.h"
#include "environment.h"
#include "i18n.h"
#include "launcher_badge_dbus.h"
#include "login_start.h"
#include "machine_sleep.h"
#include "machine_sleep_dbus.h"
#include "main_thread.h"
#include "navigation.h"
#include "package_kind.h"
#include "page_sandbox.h"
#include "page_sandbox_gtk.h"
#include "page_zoom_gtk.h"
#include "renderer_workaround.h"
#include "restart.h"
#include "single_instance_dbus.h"
#include "url.h"
#include "window_state_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tavori {

namespace {

// How long a first launch with --quick-add gives its page to load before asking it for quick add: a
// page that has not installed its listener yet would miss the event.
constexpr guint kFirstQuickAddDelaySeconds = 3;

constexpr const char* kQuickAddFlag = "--quick-add";
constexpr const char* kQuickAddScript = "window.dispatchEvent(new CustomEvent('tavori:quick-add'))";

// Whether a command line asks for quick add.
bool asks_for_quick_add(const std::vector<std::string>& argv) {
    return std::find(argv.begin(), argv.end(), kQuickAddFlag) != argv.end();
}

// The service address that a link on a command line opens (tavori://PATH), when the line has one
// and the build has a service. Never anything outside the service.
std::optional<std::string> link_to_open(const std::vector<std::string>& argv) {
    auto service = parse_service_url(config::service_url);
    if (!service) return std::nullopt;
    return link_in_arguments(argv, *service);
}

// Must run before anything starts the web engine, which reads the switch once.
Status apply_renderer_workaround() {
    const char* current = g_getenv(kRendererSwitch);
    auto value = renderer_switch_value(current ? std::optional<std::string_view>(current) : std::nullopt,
                                       file_system_entry_exists(kNvidiaDriverMarker));
    if (!value) return {};
    if (setenv(kRendererSwitch, std::string(*value).c_str(), 1) != 0)
        return Error{std::string("couldn't set ") + kRendererSwitch + ": " + std::strerror(errno)};
    return {};
}

// The launcher's proof of the user's click, taken out of the environment before anything can pass
// it on: a token serves once, for this launch's window, and a browser or a restarted copy that
// found it would spend it on a window of its own, or be refused with it. GTK would read only the
// older of the two variables itself.
Activation take_launch_activation() {
    Activation activation = launch_activation(environment(kActivationTokenVariable), environment(kStartupIdVariable));
    g_unsetenv(kActivationTokenVariable);
    g_unsetenv(kStartupIdVariable);
    return activation;
}

int failed_to_start(const Error& error) {
    std::fprintf(stderr, "Tavori couldn't start: %s\n", error.text.c_str());
    return 101;
}

}  // namespace

App::App(int argc, char** argv) : argc_(argc), argv_(argv), args_(argv, argv + argc) {}

App::~App() {
    if (finish_setup_source_) g_source_remove(finish_setup_source_);
    if (first_quick_add_source_) g_source_remove(first_quick_add_source_);
    for (guint source : signal_sources_) g_source_remove(source);
}

// The whole start-up, in its order. A second launch ends at the single-instance service, after
// handing its arguments over; everything after the sandbox's answer runs in the event loop.
int App::run() {
    prepare_process();
    if (Status s = apply_renderer_workaround(); !s) return failed_to_start(s.error());
    launch_ = take_launch_activation();
    end_on_signals();

    // The desktop services, in this order: single-instance hand-off, window-state persistence,
    // desktop notifications, updater, start at login, global shortcuts.
    auto role = claim_instance();
    if (!role) return failed_to_start(role.error());
    if (*role == InstanceRole::handed_over) return 0;
    window_state_ = std::make_unique<WindowStateService>();
    if (Status s = read_login_settings(); !s) return failed_to_start(s.error());
    follow_global_shortcuts();

    // Whether the page can run in its sandbox is found out while GTK starts; setup waits for the
    // answer in the main loop.
    probe_page_sandbox();
    if (!gtk_init_check(&argc_, &argv_)) {
        const char* display = g_getenv("DISPLAY");
        std::fprintf(stderr, "Tavori couldn't start: cannot open display: %s\n", display ? display : "");
        return 101;
    }
    gtk_main();
    return end();
}

void App::prepare_process() {
    // Before any thread starts and before any text is shown: the tray, notices and pages speak the
    // user's language from the first one on.
    start_translations(config::build_locale_directory);
    remember_main_thread();
    record_launch(argc_, argv_);
    // Before anything reads the XDG variables: the engine's processes and the programs we start
    // inherit them, and the graphics driver's caches would land wherever a relative one points.
    prepare_base_directories();
}

// Logging out sends SIGTERM (and a closed terminal SIGHUP, Ctrl+C there SIGINT): each ends the
// program the way Quit does, so the window state is written and the exit status is 0. A signal that
// comes before the event loop runs ends the loop as soon as it starts.
void App::end_on_signals() {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        signal_sources_.push_back(g_unix_signal_add(signal_number, [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr));
    }
}

Result<InstanceRole> App::claim_instance() {
    return single_instance_.claim(config::identifier, argc_, argv_, launch_,
                                  [this](const std::vector<std::string>& argv, const std::string&,
                                         const Activation& activation) { on_second_instance(argv, activation); });
}

Status App::read_login_settings() {
    auto login = login_start_for_this_program();
    if (!login) return login.error();
    login_settings_ = std::move(*login);
    return {};
}

void App::follow_global_shortcuts() {
    shortcuts_ = std::make_unique<GlobalShortcuts>(
        [this](const Shortcut& fired, ShortcutState state, std::uint32_t time, const std::string& token) {
            if (opens_quick_add(fired, state)) quick_add(time, token);
        });
}

// A hand-off carries no time of the user's launch, so the X server's current time stands in for it
// (MainWindow::show). Which of the launcher's tokens serves depends on the display, which only the
// GUI thread may ask about.
void App::on_second_instance(const std::vector<std::string>& argv, const Activation& activation) {
    const bool quick = asks_for_quick_add(argv);
    auto link = link_to_open(argv);
    post_to_main([this, quick, activation, link = std::move(link)] {
        // The link's page first, so that the window comes forward showing it.
        if (link) window_.open(*link);
        std::string token = token_for_display(activation, display_kind());
        if (quick)
            quick_add(0, std::move(token));
        else
            window_.show(0, token);
    });
}

void App::quit() {
    post_to_main([] { gtk_main_quit(); });
}

void App::quick_add(std::uint32_t action_time, std::string activation_token) {
    post_to_main([this, action_time, activation_token = std::move(activation_token)] {
        if (!window_.show(action_time, activation_token)) return;
        window_.evaluate(kQuickAddScript);
    });
}

void App::restart() {
    expect_main_thread("App::restart");
    restart_requested_ = true;
    gtk_main_quit();
}

// Where the sandbox cannot start, the page runs without it rather than not at all, and the program
// says so.
void App::probe_page_sandbox() {
    check_page_sandbox([this](std::optional<std::string> refusal) { on_sandbox_answer(std::move(refusal)); });
}

void App::on_sandbox_answer(std::optional<std::string> refusal) {
    // Without a session bus the sandbox has no bus for its filter to pass on, and the engine's
    // filter, started as root, then leaves a /.flatpak-info at the root of the file system that
    // makes every later engine believe it runs inside Flatpak. Such a session is already one
    // without the desktop's services, and its page runs without the sandbox. Whatever the bus
    // did with the single-instance name, a bus is there, and the sandbox with it.
    if (!refusal && !single_instance_.bus_found()) refusal = "there is no session bus";
    if (refusal) std::fprintf(stderr, "%s\n", unsandboxed_text(*refusal).c_str());
    setup_status_ = setup(!refusal);
    if (!*setup_status_) {
        gtk_main_quit();
        return;
    }
    defer_finish_setup();
}

Status App::setup(bool page_sandbox) {
    // The service, its blank-page check and its grant, all only when the build has a usable
    // address. The check lives in the page's own process and looks only when the document changes.
    auto service = parse_service_url(config::service_url);
    WindowOptions options;
    options.data_directory = application_data_directory();
    options.page_sandbox = page_sandbox;
    if (service) {
        options.service_origin = serialize_origin(*service);
        options.blank_page_script = blank_page_script(service->text);
        if (auto grant = service_grant(config::service_url)) {
            if (Status added = bridge_.access_table().add(*grant); !added) return added;
        }
        // A first launch from a link opens the link's page in place of the start page.
        options.start_url = link_to_open(args_).value_or(service->text);
        updates_.prepare(*service, bridge_);
    } else {
        options.start_url = std::string(kAssetIndexUrl);
    }

    // The first window comes with this launch's own token, as a later launch's does.
    options.activation_token = token_for_display(launch_, display_kind());
    options.window_state = window_state_.get();
    options.page_zoom = &page_zoom_;
    options.bridge = &bridge_;
    options.client_certificates = &client_certificates_;
    options.server_passwords = &server_passwords_;
    options.notifier = &notifier_;
    options.session_bus = &session_bus_;
    options.reconnect = &reconnect_;

    // The main window, which starts loading the page.
    return window_.create(options);
}

// The rest of setup waits until the web view has had the main loop to itself for a moment: the
// page's first load then competes with none of the tray's and the shortcut's set-up work. The
// source is removed should the loop end before it runs.
void App::defer_finish_setup() {
    finish_setup_source_ = g_idle_add_full(G_PRIORITY_LOW, [](gpointer data) -> gboolean {
        auto* app = static_cast<App*>(data);
        app->finish_setup_source_ = 0;
        app->setup_status_ = app->finish_setup();
        if (!*app->setup_status_) gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

Status App::finish_setup() {
    // The quick-add shortcut; the tray item, the flag and the hand-off work without it. Through
    // the desktop's portal the answer comes later, and setup does not wait for it.
    shortcuts_->register_shortcut(quick_add_shortcut, [](const Status& registered) {
        if (!registered)
            std::fprintf(stderr, "Couldn't set the Ctrl+Alt+Space shortcut: %s\n", registered.error().text.c_str());
    });

    follow_machine_sleep();

    // The login item's first tick; a state that cannot be read counts as off.
    auto login_enabled = login_start_enabled(login_settings_);

    // The tray. Without the indicator library its loader's message stands alone.
    if (Status loaded = tray_.load_library(); !loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().text.c_str());
        setup_failure_reported_ = true;
        return loaded;
    }
    if (Status built = tray_.build(login_enabled && *login_enabled, login_settings_); !built) return built;

    // An AppImage copy puts itself into the app menu and on the command path.
    if (package_kind() == PackageKind::appimage) run_off_main(add_to_app_menu);

    // The update manager, when this copy has one, gets the menu and starts its schedule. It comes
    // before the delayed quick add only so that that is the last thing started; neither waits for the other.
    updates_.start(tray_);

    // A first launch with --quick-add opens quick add once the page has had time to load. A timer in
    // milliseconds: GLib may fire one counted in seconds up to a quarter of a second early, to line
    // it up with others, and the program's timers promise no earlier than they say.
    if (asks_for_quick_add(args_)) {
        first_quick_add_source_ = g_timeout_add(kFirstQuickAddDelaySeconds * 1000, [](gpointer data) -> gboolean {
            auto* app = static_cast<App*>(data);
            app->first_quick_add_source_ = 0;
            app->quick_add(0, {});
            return G_SOURCE_REMOVE;
        }, this);
    }
    return {};
}

// After the machine slept, the page re-checks what is due (its timers stood still meanwhile), and a
// page that waits for the service tries it at once: the network may well be back.
void App::follow_machine_sleep() {
    machine_sleep_ = std::make_unique<MachineSleepWatch>([this](std::int64_t slept_seconds) {
        window_.evaluate(resume_event_script(slept_seconds));
        window_.retry_page_now();
    });
}

int App::end() {
    // Nothing of the update path outlives the loop: its requests are cancelled, no worker waited for.
    updates_.stop();
    if (finish_setup_source_) {
        g_source_remove(finish_setup_source_);
        finish_setup_source_ = 0;
    }
    // No outcome at all: a signal ended the loop before setup began, which is a quit like any other.
    if (setup_status_ && !*setup_status_) {
        if (!setup_failure_reported_)
            std::fprintf(stderr, "Failed to setup app: %s\n", setup_status_->error().text.c_str());
        return 101;
    }
    // What the page set on the dock goes with it, then the page's process; what the window and
    // its zoom were is written before a restarted copy could read it.
    launcher_badge_.clear();
    window_.end_page();
    page_zoom_.write();
    window_state_->write();
    if (restart_requested_) {
        // The name goes first, so that the new copy becomes the running copy rather than handing its
        // arguments to this one as it ends.
        single_instance_.release();
        if (Status started = start_again(recorded_launch(), opener_environment(current_environment())); !started)
            std::fprintf(stderr, "Couldn't restart Tavori: %s\n", started.error().text.c_str());
    }
    return 0;
}

int run(int argc, char** argv) {
    App app(argc, argv);
    return app.run();
}

}  // namespace tavori
