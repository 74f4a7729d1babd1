// The page process's sandbox (the web engine's own, made with bubblewrap): whether it can start
// here, and what the program says when it cannot.
#pragma once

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

}  // namespace tavori
