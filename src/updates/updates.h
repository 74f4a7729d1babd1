// The update manager: when to look for a release, what a check leaves behind, what the tray shows and
// what the user is told. It keeps to locks and starts no thread of its own; everything it needs from
// the desktop (notifications, the tray menu, standard error, the restart, a thread to work on) comes in
// through UpdateHost, so that the whole of it runs without a display.
#pragma once

#include "commands.h"
#include "package_kind.h"
#include "release_fetch.h"
#include "release.h"
#include "release_fetch.h"
#include "result.h"
#include "update_finish.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

// Everything the manager needs from the program around it. Each function may be called on any
// thread (checks and installations run off the GUI thread) and never fails.
struct UpdateHost {
    std::function<void(const std::string& title, const std::string& body)> notify;
    // An update is ready: its entry goes at the top of the tray menu (separator below), then the
    // notice, when there is one, goes out; both in one step, so that nobody is told of an entry that
    // is not there yet.
    std::function<void(const UpdateEntry& entry, const std::optional<UpdateNotice>& notice)> update_ready;
    std::function<void(const std::string& line)> log;  // one line of standard error, without its line feed
    std::function<void()> restart;  // the shell's restart: the program ends and starts again; may return first
    // Runs `work` on a thread of its own and returns at once: the manager starts no thread itself.
    std::function<void(std::function<void()> work)> run_off_main;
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

class Updates {
public:
    // Any thread; starts nothing.
    Updates(UpdateSetup setup, UpdateHost host);

    // Any thread, once; returns at once. Through the host's run_off_main: sweeps what killed
    // installations left, then checks after `first_check`, then every `interval` counted from the
    // end of the previous check, until an update is ready.
    void start_scheduler();

    // One check runs at a time, whoever asks: a check asked for while one runs does not start
    // another, it gets the running one's answer when it comes. So callers that ask faster than the
    // home server answers (a page, a page process that lies) cost neither threads nor requests.

    // Any thread but the GUI thread: a check, or the one that runs; blocks until its answer, while
    // the network answers. With `notify`, an update made ready is told of with a notification.
    Result<UpdateStatus> check(bool notify);

    // Any thread; returns at once. Starts a check through the host's run_off_main unless one runs;
    // either way `done` gets that check's answer, on the thread that ran it.
    using CheckDone = std::function<void(const Result<UpdateStatus>&)>;
    void check_shared(CheckDone done);

    // Any thread: a copy of the state; never fails, never waits for a check.
    UpdateStatus status() const;

    // "Check for Updates…", on any thread but the GUI thread: a check, then exactly one
    // notification. Blocks as check() does.
    void user_check();

    // "Install Update…", any thread; returns at once. Takes the waiting package (if any) and installs
    // it through the host's run_off_main, then restarts. Two quick calls start one installation.
    void install();

    // Any thread.
    InstallKind kind() const { return setup_.kind; }

private:
    using Pending = std::pair<AvailableUpdate, Bytes>;

    // The check that runs, and who waits for its answer.
    struct Round {
        bool notify = false;  // any of its callers asked for the notification
        std::optional<Result<UpdateStatus>> outcome;
        std::vector<CheckDone> waiting;
    };

    void run(const std::shared_ptr<Round>& round);
    bool round_notifies(const Round& round);
    Result<UpdateStatus> check_once(const Round& round);
    std::optional<std::string> ready() const;

    const UpdateSetup setup_;
    const UpdateHost host_;
    std::mutex round_lock_;
    std::shared_ptr<Round> round_;  // the check that runs, if one does
    mutable std::mutex ready_lock_;
    std::optional<std::string> ready_;
    std::mutex pending_lock_;
    std::optional<Pending> pending_;
};

// The notification "Check for Updates…" sends after a check, chosen from its outcome. Any thread.
UpdateNotice user_check_notice(const Result<UpdateStatus>& outcome, std::string_view running_version);

}  // namespace tavori
