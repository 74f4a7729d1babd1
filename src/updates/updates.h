// The update manager: when to look for a release, what a check leaves behind, what the tray shows and
// what the user is told. It keeps to plain threads and locks; everything it needs from the desktop
// (notifications, the tray menu, standard error, the restart) comes in through UpdateHost, so that the
// whole of it runs without a display.
#pragma once

#include "commands.h"
#include "package_kind.h"
#include "release.h"
#include "result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavori {

struct UpdateHost {
    std::function<void(const std::string& title, const std::string& body)> notify;  // any thread, never fails
    std::function<void(const std::string& id, const std::string& label)> add_tray_entry;  // item at the top, separator below
    std::function<void(const std::string& line)> log;  // one line of standard error, without its line feed
    std::function<void()> restart;                     // the shell's restart; does not return
};

// What never changes for a process.
struct UpdateSetup {
    std::string origin;           // the parsed service origin's text
    InstallKind kind = InstallKind::AppImage;
    PackageKind marker = PackageKind::none;  // read again by the installation
    std::string running_version;
    UpdateSettings settings;
    std::string install_path;     // APPIMAGE at start, else the program file that was started
    std::chrono::seconds first_check{60};
    std::chrono::seconds interval{21600};
};

// The kind of copy that a package kind marker makes, or nothing when it cannot update.
std::optional<InstallKind> install_kind_for(PackageKind marker);

class Updates {
public:
    Updates(UpdateSetup setup, UpdateHost host);

    // Starts the scheduler thread: a check after `first_check`, then every `interval` counted from
    // the end of the previous one, until an update is ready.
    void start_scheduler();

    // One whole check; blocks the calling thread (never the GUI thread) while another check runs and
    // while the network answers.
    Result<UpdateStatus> check(bool notify);

    // A copy of the state; never fails, never waits for a check.
    UpdateStatus status() const;

    // "Check for Updates…": a check, then exactly one notification. Blocks; run on a thread of its own.
    void user_check();

    // "Install Update…": takes the waiting package (if any) and installs it on a thread of its own.
    // Returns at once. Two quick calls start one installation.
    void install();

    // "Restart to Update": the shell's restart.
    void restart();

    InstallKind kind() const { return setup_.kind; }

private:
    using Pending = std::pair<AvailableUpdate, Bytes>;

    Result<UpdateStatus> check_locked(bool notify);
    std::optional<std::string> ready() const;

    const UpdateSetup setup_;
    const UpdateHost host_;
    std::mutex check_lock_;  // held by a check from before its first look at ready_ to its end
    mutable std::mutex ready_lock_;
    std::optional<std::string> ready_;
    std::mutex pending_lock_;
    std::optional<Pending> pending_;
};

// The notification "Check for Updates…" sends after a check, chosen from its outcome.
struct UpdateNotice {
    std::string title;
    std::string body;
};
UpdateNotice user_check_notice(const Result<UpdateStatus>& outcome, std::string_view running_version);

}  // namespace tavori
