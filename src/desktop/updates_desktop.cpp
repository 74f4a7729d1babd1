#include "updates_desktop.h"

#include "actions.h"
#include "bridge_webkit.h"
#include "client_certificate_webkit.h"
#include "config.h"
#include "main_thread.h"
#include "notifications_dbus.h"
#include "package_kind.h"
#include "restart.h"
#include "server_password_webkit.h"
#include "tray_appindicator.h"
#include "updates.h"

#include <cstdio>
#include <utility>

namespace tavori {

DesktopUpdates::DesktopUpdates(ProgramActions& program, Notifier& notifier, HomeServerPasswords& passwords,
                               ClientCertificates& certificates)
    : program_(program), notifier_(notifier), passwords_(passwords), certificates_(certificates) {}

DesktopUpdates::~DesktopUpdates() = default;

void DesktopUpdates::show_notice(const std::string& title, const std::string& body) {
    NotificationRequest request;
    request.title = title;
    request.body = body;
    notifier_.show(request);
}

void DesktopUpdates::prepare(const Url& service, Bridge& bridge) {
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

    UpdateHost host;
    host.notify = [this](const std::string& title, const std::string& body) { show_notice(title, body); };
    // The manager runs on the main thread, where the entry goes in first and the notification that
    // points at it goes out after.
    host.update_ready = [this](const UpdateEntry& entry, const std::optional<UpdateNotice>& notice) {
        expect_main_thread("an update made ready");
        if (tray_)
            tray_->insert_update_entry(entry.finish, entry.label);
        else
            waiting_entry_ = std::make_unique<UpdateEntry>(entry);
        if (notice) show_notice(notice->title, notice->body);
    };
    host.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    host.restart = [this] { program_.restart(); };
    host.server_password = passwords_.source();
    host.client_certificate = [this](const std::string& host) { return certificates_.for_host(host); };
    updates_ = std::make_unique<Updates>(std::move(setup), std::move(host));

    UpdateHandlers handlers;
    handlers.status = [this] { return updates_->status(); };
    handlers.check = [this](Updates::CheckDone done) { updates_->check_shared(std::move(done)); };
    handlers.finish = [this] {
        if (updates_->kind() == InstallKind::Deb)
            updates_->install();
        else if (updates_->status().ready)
            program_.restart();
    };
    bridge.set_update_handlers(std::move(handlers));
}

void DesktopUpdates::start(Tray& tray) {
    if (!updates_) return;
    tray_ = &tray;
    if (waiting_entry_) tray.insert_update_entry(waiting_entry_->finish, waiting_entry_->label);
    waiting_entry_.reset();
    TrayUpdateActions actions;
    actions.check = [this] { updates_->user_check(); };
    actions.install = [this] { updates_->install(); };
    // The tray's choices arrive on the main thread, where the restart ends the loop at once.
    actions.restart = [this] { program_.restart(); };
    tray.set_update_actions(std::move(actions));
    updates_->start_scheduler();
}

void DesktopUpdates::stop() {
    if (updates_) updates_->stop();
}

}  // namespace tavori
