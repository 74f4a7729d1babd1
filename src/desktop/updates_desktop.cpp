#include "updates_desktop.h"

#include "bridge_webkit.h"
#include "config.h"
#include "environment.h"
#include "main_thread.h"
#include "notifications_dbus.h"
#include "package_kind.h"
#include "restart.h"
#include "updates.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

namespace tavori {

namespace {

// Set and read on the main thread only: by the restart's end of the loop, and after the loop.
bool restart_flag = false;

// The manager lives as long as the process: its threads are never joined.
Updates* updates = nullptr;

// The tray is built after the window, while a page's check may already have made an update ready:
// an entry waits here until the menu exists. Both live on the main thread, where every entry is
// handed, so that the menu and the waiting entry need no lock.
std::shared_ptr<TrayMenu> tray_menu;
std::optional<std::pair<std::string, std::string>> waiting_entry;

// Any thread (a check runs on a worker).
void add_tray_entry(const std::string& id, const std::string& label) {
    post_to_main([id, label] {
        if (tray_menu)
            tray_menu->insert_at_top(id, label);
        else
            waiting_entry.emplace(id, label);
    });
}

UpdateHost desktop_host() {
    UpdateHost host;
    host.notify = [](const std::string& title, const std::string& body) {
        NotificationRequest request;
        request.title = title;
        request.body = body;
        show_notification(request);
    };
    host.add_tray_entry = add_tray_entry;
    host.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    host.restart = request_restart;
    return host;
}

}  // namespace

void prepare_updates(const Url& service) {
    PackageKind marker = package_kind();
    auto kind = install_kind_for(marker);
    if (!kind) return;
    // A copy marked as an AppImage that is not running from one (an extracted copy, or one that
    // inherited another program's APPIMAGE) has no file of its own to replace.
    if (*kind == InstallKind::AppImage && !recorded_launch().appimage) return;

    UpdateSetup setup;
    setup.origin = service.text;
    setup.kind = *kind;
    setup.marker = marker;
    setup.running_version = std::string(config::version);
    setup.settings.pubkey = std::string(config::pubkey);
    setup.settings.require_signed_version = true;
    setup.install_path = *kind == InstallKind::AppImage ? *recorded_launch().appimage : recorded_launch().program;
    updates = new Updates(std::move(setup), desktop_host());

    UpdateHandlers handlers;
    handlers.status = [] { return updates->status(); };
    handlers.check = [] { return updates->check(false); };
    handlers.finish = [] {
        if (updates->kind() == InstallKind::Deb)
            updates->install();
        else if (updates->status().ready)
            updates->restart();
    };
    set_update_handlers(std::move(handlers));
}

void start_updates(const std::shared_ptr<TrayMenu>& menu) {
    if (!updates) return;
    tray_menu = menu;
    if (waiting_entry) menu->insert_at_top(waiting_entry->first, waiting_entry->second);
    waiting_entry.reset();
    TrayUpdateActions actions;
    actions.check = [] { updates->user_check(); };
    actions.install = [] { updates->install(); };
    actions.restart = [] { updates->restart(); };
    menu->set_update_actions(std::move(actions));
    updates->start_scheduler();
}

void request_restart() {
    auto end_loop = [] {
        restart_flag = true;
        gtk_main_quit();
    };
    if (on_main_thread()) {
        end_loop();
        return;
    }
    post_to_main(end_loop);
    // The event loop ends the process from here on; this thread has nothing left to do.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool restart_requested() { return restart_flag; }

}  // namespace tavori
