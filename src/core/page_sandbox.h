// The page process's sandbox (the web engine's own, made with bubblewrap): whether it can start
// here, and what the program says when it cannot.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// Where the engine runs them from: fixed paths of its own, not looked up in PATH.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// A run of bubblewrap that needs what the engine's sandbox needs of the system: new user (for an
// unprivileged user), mount, PID, IPC, UTS and network namespaces, and the engine's own kind of
// file system: the system's folders read-only, a /proc, a /dev and an empty /tmp. Nothing of the
// rest of the tree: binding / would remount every mount of the machine, and one the engine never
// binds (another user's FUSE mount, a path too long to remount) would fail the probe for nothing.
// Inside it runs /usr/bin/true.
std::vector<std::string> sandbox_probe_argv();

// How long the probe may take (it takes some 30 ms): past this it is ended, and the sandbox counts
// as one that cannot start.
inline constexpr unsigned kSandboxProbeSeconds = 10;

// The reason given when the probe took longer.
std::string probe_too_slow_text();

// Why the sandbox cannot start, from the probe's end: nothing when it exited with status 0, else
// bubblewrap's own complaint (the first line it wrote, on one line and at most 200 bytes) or, when
// it wrote none, how it ended. signal is 0 for a normal exit.
std::optional<std::string> sandbox_refusal(int exit_status, int signal, std::string_view error_output);

// The one line on standard error when the page runs without the sandbox.
std::string unsandboxed_text(std::string_view reason);

// The probe's answer is kept for the rest of the boot, so that later starts need not run bubblewrap
// again: it holds as long as nothing it depends on has changed. What the key is made of, read from
// the system through these (tests give their own):
struct SandboxSystem {
    // The first line of a small file (/proc, /sys), or nothing when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> first_line;
    // Size, modification time and inode of the file at path (links followed), or nothing.
    std::function<std::optional<std::string>(const std::string& path)> file_identity;
    // The target of a symbolic link, or nothing.
    std::function<std::optional<std::string>(const std::string& path)> link_target;
    unsigned uid = 0;
};

// The running system's.
SandboxSystem this_system();

// The kernel's settings that decide whether an unprivileged user may make the probe's namespaces,
// and AppArmor's (its policy's revision changes whenever a profile is loaded, replaced or removed).
inline constexpr const char* kSandboxSettings[] = {
    "/proc/sys/kernel/unprivileged_userns_clone",
    "/proc/sys/kernel/apparmor_restrict_unprivileged_userns",
    "/proc/sys/kernel/apparmor_restrict_unprivileged_unconfined",
    "/proc/sys/kernel/unprivileged_userns_apparmor_policy",
    "/proc/sys/user/max_user_namespaces",
    "/proc/sys/user/max_mnt_namespaces",
    "/proc/sys/user/max_pid_namespaces",
    "/proc/sys/user/max_ipc_namespaces",
    "/proc/sys/user/max_uts_namespaces",
    "/proc/sys/user/max_net_namespaces",
    "/sys/module/apparmor/parameters/enabled",
    "/sys/kernel/security/apparmor/revision",
};

// What the answer depends on, one "name value" line each: this boot, the user and the user namespace
// the program runs in, the probe's command, bubblewrap's file, and each of kSandboxSettings ("-" where
// a setting is absent). Nothing when the boot cannot be told, since then no kept answer is safe.
std::optional<std::string> sandbox_probe_key(const SandboxSystem& system);

// The kept answer: the key, then "answer ok" or "answer refused " and the reason, each on a line.
std::string kept_sandbox_answer_text(std::string_view key, const std::optional<std::string>& refusal);

// The answer kept in text, when it was kept under this very key: nothing otherwise (another key,
// or text that is not a kept answer); else nothing in turn when the sandbox can start, or why not.
std::optional<std::optional<std::string>> kept_sandbox_answer(std::string_view text, std::string_view key);

// Where the answer is kept: the user's runtime folder when it is set and absolute (it lasts as long
// as the user's session), else the cache folder, which the key's boot line ties to this boot.
// Nothing when neither is known.
std::optional<std::string> kept_sandbox_answer_file(const std::optional<std::string>& runtime_directory,
                                                    const std::optional<std::string>& cache_directory,
                                                    std::string_view identifier);

// At most this many bytes are read from it.
inline constexpr std::size_t kKeptSandboxAnswerMaxBytes = 16 * 1024;

}  // namespace tavori
