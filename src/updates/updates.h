// The update manager: when to look for a release, what a check leaves behind, what the tray shows and
// what the user is told. It lives on one thread, the one that runs its main context (the GUI thread,
// in the program): its requests and its timers run on that loop, and only the work on the file system
// (hashing a package, writing and installing files) goes to a worker of GLib's, whose end comes back
// to that thread once. So it needs no lock. Everything it needs from the desktop (notifications, the
// tray menu, standard error, the restart) comes in through UpdateHost, so that the whole of it runs
// without a display.
#pragma once

#include "glib_ptr.h"
#include "package_kind.h"
#include "page_calls.h"
#include "release.h"
#include "release_fetch.h"
#include "result.h"
#include "update_finish.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavori {

// The notification "Check for Updates…" sends after a check, chosen from its outcome, and the one
// that a scheduled check sends when it made an update ready.
struct UpdateNotice {
    std::string title;
    std::string body;
};

// The tray entry that finishes a ready update.
struct UpdateEntry {
    UpdateFinish finish;
    std::string label;
};

// Everything the manager needs from the program around it. Each function is called on the manager's
// thread and never fails.
struct UpdateHost {
    std::function<void(const std::string& title, const std::string& body)> notify;
    // An update is ready: its entry goes at the top of the tray menu (separator below), then the
    // notice, when there is one, goes out; both in one step, so that nobody is told of an entry that
    // is not there yet.
    std::function<void(const UpdateEntry& entry, const std::optional<UpdateNotice>& notice)> update_ready;
    std::function<void(const std::string& line)> log;  // one line of standard error, without its line feed
    std::function<void()> restart;  // the shell's restart: the program ends and starts again; may return first
    // What the manifest request and the download answer their home server's password prompt with;
    // none: a locked server's 401 fails the check.
    ServerPasswordSource server_password;
    // The certificate the window presents to the same host, for a home server locked with mutual TLS.
    ClientCertificateFor client_certificate;
};

// What never changes for a process.
struct UpdateSetup {
    std::string origin;           // the parsed service origin's text
    InstallKind kind = InstallKind::AppImage;
    PackageKind marker = PackageKind::none;  // read again by the installation
    std::string running_version;
    UpdateSettings settings;
    std::string install_path;     // APPIMAGE at start, else the program file that was started
    std::chrono::milliseconds first_check = std::chrono::seconds(60);
    std::chrono::milliseconds interval = std::chrono::hours(6);
};

// The kind of copy that a package kind marker makes, or nothing when it cannot update. Any thread.
std::optional<InstallKind> install_kind_for(PackageKind marker);

// Every member but the constructor and kind() is called on one thread, the manager's, whose main
// context runs its requests, timers and answers; none of them blocks.
class Updates {
public:
    // Any thread; starts nothing.
    Updates(UpdateSetup setup, UpdateHost host);

    // Once; returns at once. Sweeps what killed installations left (on a worker), then checks after
    // `first_check`, then every `interval` counted from the end of the previous check, until an
    // update is ready.
    void start_scheduler();

    // One check runs at a time, whoever asks: a check asked for while one runs does not start
    // another, it gets the running one's answer when it comes. So callers that ask faster than the
    // home server answers (a page, a page process that lies) cost neither requests nor workers.

    // Returns at once. Starts a check unless one runs; either way `done` gets that check's answer,
    // on the manager's thread (from within this call when there is nothing to ask).
    using CheckDone = std::function<void(const Result<UpdateStatus>&)>;
    void check_shared(CheckDone done);

    // A copy of the state; never fails, never waits for a check.
    UpdateStatus status() const;

    // "Check for Updates…"; returns at once: a check, then exactly one notification.
    void user_check();

    // "Install Update…"; returns at once. Takes the waiting package (if any) and installs it on a
    // worker, then restarts. Two quick calls start one installation.
    void install();

    // The program quits: what is in flight is cancelled and no check is scheduled any more. A worker
    // that writes files is not waited for: what it leaves is swept at the next start.
    void stop();

    // Any thread.
    InstallKind kind() const { return setup_.kind; }

private:
    using Pending = std::pair<AvailableUpdate, Bytes>;

    // The check that runs, and who waits for its answer.
    struct Round {
        bool notify = false;  // any of its callers asked for the notification
        std::vector<CheckDone> waiting;
    };

    void join(bool notify, CheckDone done);
    void begin();
    void found(std::optional<AvailableUpdate> release);
    void fetched(AvailableUpdate update, Bytes bytes);
    void made_ready(const AvailableUpdate& update, std::optional<Bytes> kept);
    void end_round(const Result<UpdateStatus>& outcome);
    void schedule(std::chrono::milliseconds after);
    FetchLimits limits() const;

    const UpdateSetup setup_;
    const UpdateHost host_;
    GPtr<GCancellable> cancellable_;  // cancelled by stop()
    GPtr<GSource> timer_;             // the next scheduled check, if one is
    std::shared_ptr<Round> round_;    // the check that runs, if one does
    std::optional<std::string> ready_;
    std::optional<Pending> pending_;
};

// The notification "Check for Updates…" sends after a check, chosen from its outcome. Any thread.
UpdateNotice user_check_notice(const Result<UpdateStatus>& outcome, std::string_view running_version);

}  // namespace tavori
