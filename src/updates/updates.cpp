/*
 * Carries an update check from request to ready update as a chain of callbacks on one thread. join
 * opens a round or adds a caller to the open one; begin, found, fetched and made_ready then pass
 * the release along, and an error or an empty answer on the way leads to end_round, which tells
 * the waiting callers. An AppImage is installed inside the chain, while a .deb stops at pending_
 * until install() takes it. Once ready_ is set, later checks answer from memory. The callbacks
 * hold a bare `this`, so the object must still exist when they arrive.
 */
#include "updates.h"

#include "i18n.h"
#include "install.h"
#include "release.h"
#include "release_fetch.h"
#include "signature.h"
#include "tray_menu.h"
#include "work_directories.h"

#include <gio/gio.h>

#include <memory>

namespace tavori {

namespace {

// `work` on a worker of GLib's pool, then `done` on the calling thread's main context: the one hop
// back. Work that writes files is never cancelled half-way: it ends, and `done` checks whether it is
// still wanted.
void on_worker(std::function<void()> work, std::function<void()> done) {
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
    };
    auto* job = new Job{std::move(work), std::move(done)};
    GTask* task = g_task_new(
        nullptr, nullptr, [](GObject*, GAsyncResult*, gpointer data) { static_cast<Job*>(data)->done(); }, job);
    // The task owns the job, so both functions and what they captured live until `done` has run.
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
        // `work` returns nothing: results travel through state that both functions capture, and
        // the TRUE below only signals the end. `done` runs strictly after `work`, so that state
        // needs no lock.
        static_cast<Job*>(data)->work();
        g_task_return_boolean(task, TRUE);
    });
    g_object_unref(task);
}

}  // namespace

std::optional<InstallKind> install_kind_for(PackageKind marker) {
    switch (marker) {
        case PackageKind::appimage: return InstallKind::AppImage;
        case PackageKind::deb: return InstallKind::Deb;
        // PackageKind::none lands here, and so would a marker added without a case of its own.
        default: return std::nullopt;
    }
}

Updates::Updates(UpdateSetup setup, UpdateHost host)
    : setup_(std::move(setup)), host_(std::move(host)), cancellable_(g_cancellable_new()) {}

void Updates::start_scheduler() {
    // An installation killed in an earlier run left a copy of the old program behind.
    on_worker([dirs = work_directories(setup_.install_path, current_work_directory_environment())] {
        // The list was built on the calling thread when the lambda was made, so the worker reads
        // neither setup_ nor the environment.
        remove_leftover_attempts(dirs);
    }, [] {});
    schedule(setup_.first_check);
}

void Updates::schedule(std::chrono::milliseconds after) {
    // Dropping our reference would not be enough: the context holds one of its own and would still
    // fire the old timer.
    if (timer_) g_source_destroy(timer_.get());
    // GLib takes milliseconds in a guint, so a delay must stay below about 49 days; the default
    // interval of 6 hours is 21,600,000.
    timer_.reset(g_timeout_source_new(static_cast<guint>(after.count())));
    g_source_set_callback(
        timer_.get(),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Updates*>(data);
            // Cleared before join, whose answer can come within the call: schedule() then stores
            // the next timer here, and a later reset would drop it.
            self->timer_.reset();
            self->join(true, [self](const Result<UpdateStatus>& outcome) {
                // The program quits: a check it cancelled is not a failure to tell of.
                if (g_cancellable_is_cancelled(self->cancellable_.get())) return;
                if (!outcome) self->host_.log("Couldn't update Tavori: " + outcome.error().text);
                // A ready update is never looked for again, so the schedule ends with it.
                if (self->ready_) return;
                // Reached after a failed check too, so a server that is down is asked again one
                // interval later.
                self->schedule(self->setup_.interval);
            });
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_.get(), g_main_context_get_thread_default());
}

void Updates::stop() {
    // The manifest request and the download share this cancellable, and the worker callbacks test
    // it. It is not replaced afterwards, so a stop is final.
    g_cancellable_cancel(cancellable_.get());
    if (timer_) g_source_destroy(timer_.get());
    timer_.reset();
}

UpdateStatus Updates::status() const {
    UpdateStatus status;
    status.can_update = true;
    status.ready = ready_;
    // A .deb still has to be installed, whereas an AppImage is already in place and needs only the
    // restart.
    if (status.ready) status.finish = setup_.kind == InstallKind::Deb ? UpdateFinish::install : UpdateFinish::restart;
    return status;
}

void Updates::check_shared(CheckDone done) { join(false, std::move(done)); }

void Updates::join(bool notify, CheckDone done) {
    if (round_) {
        // The wish for a notice sticks: if a page's check (false) is running when the timer joins
        // (true), the round ends with a notice.
        round_->notify = round_->notify || notify;
        round_->waiting.push_back(std::move(done));
        return;
    }
    round_ = std::make_shared<Round>();
    round_->notify = notify;
    // Queued before begin(), which can end the round at once when an update is ready or the origin
    // gives no URL.
    round_->waiting.push_back(std::move(done));
    begin();
}

void Updates::end_round(const Result<UpdateStatus>& outcome) {
    // Whoever is told may ask again at once: the round is over before anyone hears of it.
    std::shared_ptr<Round> round = std::move(round_);
    round_.reset();
    // A callback that joins again fills a new Round, so this list does not change under the loop.
    for (auto& done : round->waiting) done(outcome);
}

FetchLimits Updates::limits() const {
    FetchLimits limits;
    limits.server_password = host_.server_password;
    limits.client_certificate = host_.client_certificate;
    return limits;
}

void Updates::begin() {
    if (ready_) return end_round(status());
    auto url = manifest_url(setup_.origin);
    if (!url) return end_round(url.error());
    fetch_release_async(*url, setup_.running_version, setup_.kind, setup_.settings, setup_.install_path, limits(),
                        cancellable_.get(), [this](Result<std::optional<AvailableUpdate>> release) {
                            // An error ends the round as a failure; an empty optional is a success
                            // without a release, which found() handles.
                            if (!release) return end_round(release.error());
                            found(std::move(*release));
                        });
}

void Updates::found(std::optional<AvailableUpdate> release) {
    if (!release) return end_round(status());
    // Only the home server may hand this copy a program: nothing is downloaded from anywhere else.
    if (Status home = on_home_server(release->download_url, setup_.origin); !home) return end_round(home.error());
    // The release is copied into the callback because found() returns before the download ends;
    // `mutable` lets the copy be moved on.
    download_async(*release, limits(), cancellable_.get(), [this, update = *release](Result<Bytes> bytes) mutable {
        if (!bytes) return end_round(bytes.error());
        fetched(std::move(update), std::move(*bytes));
    });
}

void Updates::fetched(AvailableUpdate update, Bytes bytes) {
    // Hashing a package of many megabytes, and writing an AppImage in place, is work for a worker;
    // a .deb waits in memory for "Install Update…".
    struct Work {
        AvailableUpdate update;
        Bytes bytes;
        Status outcome;
    };
    // Shared by both lambdas, so the package bytes are not copied when the std::function objects
    // are.
    auto work = std::make_shared<Work>(Work{std::move(update), std::move(bytes), {}});
    const bool deb = setup_.kind == InstallKind::Deb;
    on_worker(
        [work, deb, marker = setup_.marker,
         dirs = work_directories(setup_.install_path, current_work_directory_environment())] {
            // A .deb is only verified here and gets installed by install(), from the bytes kept in
            // memory.
            work->outcome = deb ? verify(work->update, work->bytes)
                                : install_package(work->update, work->bytes, marker, dirs);
        },
        [this, work, deb] {
            // Cancelling does not interrupt the worker, so an AppImage may already be installed;
            // only the steps on this thread are dropped.
            if (g_cancellable_is_cancelled(cancellable_.get())) return;
            if (!work->outcome) return end_round(work->outcome.error());
            made_ready(work->update, deb ? std::optional<Bytes>(std::move(work->bytes)) : std::nullopt);
        });
}

void Updates::made_ready(const AvailableUpdate& update, std::optional<Bytes> kept) {
    const std::string version = update.version;
    if (kept) pending_.emplace(update, std::move(*kept));
    ready_ = version;
    // A page's or the user's check can get here while a scheduled one is still pending.
    if (timer_) g_source_destroy(timer_.get());
    timer_.reset();

    const bool deb = setup_.kind == InstallKind::Deb;
    UpdateEntry entry = deb ? UpdateEntry{UpdateFinish::install, _("Install Update\u2026")}
                            : UpdateEntry{UpdateFinish::restart, _("Restart to Update")};
    std::optional<UpdateNotice> notice;
    // Read before end_round, which clears round_. A round without a scheduled check gets no notice
    // here, as user_check sends its own from the outcome.
    if (round_->notify) {
        if (deb)
            notice = UpdateNotice{_("Tavori update ready"),
                                  fill(_("Tavori %s is ready. Choose Install Update in the Tavori icon's menu."), {version})};
        else
            notice = UpdateNotice{_("Tavori updated"), _("Restart it from the Tavori icon's menu to finish.")};
    }
    host_.update_ready(entry, notice);
    host_.log("Tavori " + version + " is ready (" + std::string(install_kind_text(setup_.kind)) + ").");
    end_round(status());
}

UpdateNotice user_check_notice(const Result<UpdateStatus>& outcome, std::string_view running_version) {
    // The error's text is left out of the notification; user_check writes it to the log.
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
    join(false, [this](const Result<UpdateStatus>& outcome) {
        if (g_cancellable_is_cancelled(cancellable_.get())) return;
        if (!outcome) host_.log("Couldn't check for updates: " + outcome.error().text);
        UpdateNotice notice = user_check_notice(outcome, setup_.running_version);
        host_.notify(notice.title, notice.body);
    });
}

void Updates::install() {
    // Empty for an AppImage, before an update is ready, and while an installation runs, which is
    // what makes a second quick call harmless.
    if (!pending_) return;
    auto pending = std::make_shared<Pending>(std::move(*pending_));
    // Moving from the value leaves the optional engaged, so without this reset the check above
    // would let a second call through with an emptied package.
    pending_.reset();
    auto installed = std::make_shared<Status>();
    on_worker(
        [pending, installed, marker = setup_.marker,
         dirs = work_directories(setup_.install_path, current_work_directory_environment())] {
            *installed = install_package(pending->first, pending->second, marker, dirs);
        },
        [this, pending, installed] {
            // After stop() the program is already quitting, so a finished installation must not
            // trigger a restart.
            if (g_cancellable_is_cancelled(cancellable_.get())) return;
            if (*installed) return host_.restart();
            host_.log("Couldn't install the update: " + installed->error().text);
            // The bytes stay for another try from the same menu entry: no new download.
            pending_ = std::move(*pending);
        });
}

}  // namespace tavori
