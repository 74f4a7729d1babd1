#include "updates_desktop.h"

#include "bridge_webkit.h"
#include "client_certificate_webkit.h"
#include "config.h"
#include "environment.h"
#include "main_thread.h"
#include "notifications_dbus.h"
#include "package_kind.h"
#include "restart.h"
#include "server_password_webkit.h"
#include "updates.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <utility>

namespace tavori {

namespace {

// Set and read on the main thread only: by the restart's end of the loop, and after the loop.
bool restart_flag = false;

// The manager lives as long as the process, on the main thread; stop_updates() ends its work.
Updates* updates = nullptr;

// The tray is built after the window, while a page's check may already have made an update ready:
// an entry waits here until the menu exists. Both live on the main thread, where every entry is
// handed, so that the menu and the waiting entry need no lock.
std::shared_ptr<TrayMenu> tray_menu;
std::optional<UpdateEntry> waiting_entry;

void show_update_notice(const UpdateNotice& notice) {
    NotificationRequest request;
    request.title = notice.title;
    request.body = notice.body;
    show_notification(request);
}

// The manager runs on the main thread, where the entry goes in first and the notification that
// points at it goes out after.
void update_ready(const UpdateEntry& entry, const std::optional<UpdateNotice>& notice) {
    expect_main_thread("an update made ready");
    if (tray_menu)
        tray_menu->insert_update_entry(entry.finish, entry.label);
    else
        waiting_entry = entry;
    if (notice) show_update_notice(*notice);
}

UpdateHost desktop_host() {
    UpdateHost host;
    host.notify = [](const std::string& title, const std::string& body) { show_update_notice({title, body}); };
    host.update_ready = update_ready;
    host.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    host.restart = request_restart;
    host.server_password = home_server_passwords();
    host.client_certificate = client_certificate_for;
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
    handlers.check = [](Updates::CheckDone done) { updates->check_shared(std::move(done)); };
    handlers.finish = [] {
        if (updates->kind() == InstallKind::Deb)
            updates->install();
        else if (updates->status().ready)
            request_restart();
    };
    set_update_handlers(std::move(handlers));
}

void start_updates(const std::shared_ptr<TrayMenu>& menu) {
    if (!updates) return;
    tray_menu = menu;
    if (waiting_entry) menu->insert_update_entry(waiting_entry->finish, waiting_entry->label);
    waiting_entry.reset();
    TrayUpdateActions actions;
    actions.check = [] { updates->user_check(); };
    actions.install = [] { updates->install(); };
    // The tray's choices arrive on the main thread, where the restart ends the loop at once.
    actions.restart = request_restart;
    menu->set_update_actions(std::move(actions));
    updates->start_scheduler();
}

void stop_updates() {
    if (updates) updates->stop();
}

void request_restart() {
    auto end_loop = [] {
        restart_flag = true;
        gtk_main_quit();
    };
    if (on_main_thread())
        end_loop();
    else
        post_to_main(end_loop);
}

bool restart_requested() { return restart_flag; }

}  // namespace tavori
