#include "updates.h"

#include "i18n.h"
#include "install.h"
#include "manifest.h"
#include "release_fetch.h"
#include "tray_menu.h"
#include "work_directories.h"

#include <exception>
#include <future>
#include <thread>

namespace tavori {

std::optional<InstallKind> install_kind_for(PackageKind marker) {
    switch (marker) {
        case PackageKind::appimage: return InstallKind::AppImage;
        case PackageKind::deb: return InstallKind::Deb;
        default: return std::nullopt;
    }
}

Updates::Updates(UpdateSetup setup, UpdateHost host) : setup_(std::move(setup)), host_(std::move(host)) {}

void Updates::start_scheduler() {
    host_.run_off_main([this] {
        // An installation killed in an earlier run left a copy of the old program behind.
        remove_leftover_attempts(work_directories(setup_.install_path, current_work_directory_environment()));
        std::this_thread::sleep_for(setup_.first_check);
        for (;;) {
            if (auto outcome = check(true); !outcome) host_.log("Couldn't update Tavori: " + outcome.error().text);
            // A ready update is never looked for again, so the schedule ends with it.
            if (status().ready) return;
            std::this_thread::sleep_for(setup_.interval);
        }
    });
}

std::optional<std::string> Updates::ready() const {
    std::lock_guard lock(ready_lock_);
    return ready_;
}

UpdateStatus Updates::status() const {
    UpdateStatus status;
    status.can_update = true;
    status.ready = ready();
    if (status.ready) status.finish = setup_.kind == InstallKind::Deb ? UpdateFinish::install : UpdateFinish::restart;
    return status;
}

Result<UpdateStatus> Updates::check(bool notify) {
    std::unique_lock lock(round_lock_);
    if (auto running = round_) {
        running->notify = running->notify || notify;
        // A future rather than a condition variable: std::condition_variable::wait of GCC 12 is a
        // symbol that older C++ runtimes lack, and the packaged program must start on them.
        auto answer = std::make_shared<std::promise<Result<UpdateStatus>>>();
        std::future<Result<UpdateStatus>> heard = answer->get_future();
        running->waiting.push_back([answer](const Result<UpdateStatus>& outcome) { answer->set_value(outcome); });
        lock.unlock();
        return heard.get();
    }
    auto round = round_ = std::make_shared<Round>();
    round->notify = notify;
    lock.unlock();
    run(round);
    std::lock_guard ended(round_lock_);
    return *round->outcome;
}

void Updates::check_shared(CheckDone done) {
    std::shared_ptr<Round> round;
    {
        std::lock_guard lock(round_lock_);
        if (round_) {
            round_->waiting.push_back(std::move(done));
            return;
        }
        round = round_ = std::make_shared<Round>();
        round->waiting.push_back(std::move(done));
    }
    try {
        host_.run_off_main([this, round] { run(round); });
    } catch (const std::exception& e) {
        // No thread to be had: the check does not happen, and everyone who waits for it hears so.
        std::vector<CheckDone> waiting;
        {
            std::lock_guard lock(round_lock_);
            round->outcome = Error{std::string("Couldn't start the update check: ") + e.what()};
            round_.reset();
            waiting.swap(round->waiting);
        }
        for (auto& told : waiting) told(*round->outcome);
    }
}

void Updates::run(const std::shared_ptr<Round>& round) {
    Result<UpdateStatus> outcome = check_once(*round);
    std::vector<CheckDone> waiting;
    {
        std::lock_guard lock(round_lock_);
        round->outcome = std::move(outcome);
        round_.reset();
        waiting.swap(round->waiting);
    }
    // The outcome no longer changes: it is read here without the lock.
    for (auto& done : waiting) done(*round->outcome);
}

bool Updates::round_notifies(const Round& round) {
    std::lock_guard lock(round_lock_);
    return round.notify;
}

Result<UpdateStatus> Updates::check_once(const Round& round) {
    if (ready()) return status();

    auto url = manifest_url(setup_.origin);
    if (!url) return url.error();
    FetchLimits limits;
    limits.server_password = host_.server_password;
    limits.client_certificate = host_.client_certificate;
    auto release =
        fetch_release(*url, setup_.running_version, setup_.kind, setup_.settings, setup_.install_path, limits);
    if (!release) return release.error();
    if (!*release) return status();
    AvailableUpdate& update = **release;

    // Only the home server may hand this copy a program: nothing is downloaded from anywhere else.
    if (Status home = on_home_server(update.download_url, setup_.origin); !home) return home.error();

    auto bytes = download(update, limits);
    if (!bytes) return bytes.error();

    const std::string version = update.version;
    if (setup_.kind == InstallKind::Deb) {
        std::lock_guard lock(pending_lock_);
        pending_.emplace(std::move(update), std::move(*bytes));
    } else if (Status installed = install_package(update, *bytes, setup_.marker,
                                                  work_directories(setup_.install_path,
                                                                   current_work_directory_environment()));
               !installed) {
        return installed.error();
    }
    {
        std::lock_guard lock(ready_lock_);
        ready_ = version;
    }

    const bool deb = setup_.kind == InstallKind::Deb;
    UpdateEntry entry = deb ? UpdateEntry{UpdateFinish::install, _("Install Update\u2026")}
                            : UpdateEntry{UpdateFinish::restart, _("Restart to Update")};
    std::optional<UpdateNotice> notice;
    if (round_notifies(round)) {
        if (deb)
            notice = UpdateNotice{_("Tavori update ready"),
                                  fill(_("Tavori %s is ready. Choose Install Update in the Tavori icon's menu."), {version})};
        else
            notice = UpdateNotice{_("Tavori updated"), _("Restart it from the Tavori icon's menu to finish.")};
    }
    host_.update_ready(entry, notice);
    host_.log("Tavori " + version + " is ready (" + std::string(install_kind_text(setup_.kind)) + ").");
    return status();
}

UpdateNotice user_check_notice(const Result<UpdateStatus>& outcome, std::string_view running_version) {
    if (!outcome) return {_("Couldn't check for updates"), _("Tavori will try again later by itself.")};
    if (!outcome->can_update) {
        TrayNotice notice = cannot_update_notice(running_version);
        return {notice.title, notice.body};
    }
    if (outcome->ready) {
        std::string title = fill(_("Tavori %s is ready"), {*outcome->ready});
        if (outcome->finish == UpdateFinish::install) return {title, _("Choose Install Update in the Tavori icon's menu.")};
        return {title, _("Choose Restart to Update in the Tavori icon's menu.")};
    }
    return {_("Tavori is up to date"), fill(_("You have the newest version, %s."), {running_version})};
}

void Updates::user_check() {
    auto outcome = check(false);
    if (!outcome) host_.log("Couldn't check for updates: " + outcome.error().text);
    UpdateNotice notice = user_check_notice(outcome, setup_.running_version);
    host_.notify(notice.title, notice.body);
}

void Updates::install() {
    std::optional<Pending> taken;
    {
        std::lock_guard lock(pending_lock_);
        taken.swap(pending_);
    }
    if (!taken) return;
    host_.run_off_main([this, pending = std::make_shared<Pending>(std::move(*taken))] {
        Status installed = install_package(pending->first, pending->second, setup_.marker,
                                           work_directories(setup_.install_path, current_work_directory_environment()));
        if (installed) {
            host_.restart();
            return;
        }
        host_.log("Couldn't install the update: " + installed.error().text);
        // The bytes stay for another try from the same menu entry: no new download.
        std::lock_guard lock(pending_lock_);
        pending_ = std::move(*pending);
    });
}

}  // namespace tavori
