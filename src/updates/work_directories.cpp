#include "work_directories.h"

#include "base_directories.h"
#include "environment.h"
#include "fault_point.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tavori {

namespace {

// The name of an AppImage attempt's work directory: this and six characters from mkdtemp.
constexpr std::string_view kAppImagePrefix = "tavori-update-";

// The file that an AppImage attempt creates first in its work directory, with O_EXCL, while it holds
// the directory's lock. Only a directory that holds it is ever swept: a user's own folder that merely
// has a name like ours ("tavori-update-backup") never does.
constexpr const char* kAttemptMarker = ".tavori-update-attempt";

// Removes an attempt's directory with everything in it, entry by entry so that a test build can
// stop the process half-way, and the marker last: a directory whose removal was cut short still
// reads as an attempt's, and the next sweep finishes the job.
void remove_attempt_directory(const std::string& path) {
    std::error_code ignored;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(path, ignored); !ignored && it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
        if (it->path().filename() != kAttemptMarker) entries.push_back(it->path());
    }
    for (const std::filesystem::path& entry : entries) {
        std::filesystem::remove_all(entry, ignored);
        if (!fault_point("during-cleanup")) return;
    }
    std::filesystem::remove(std::filesystem::path(path) / kAttemptMarker, ignored);
    std::filesystem::remove(path, ignored);
}

// Removes the directories that killed AppImage attempts left in `parent`: ours by name, owner and
// marker, and locked by no running attempt. Whatever cannot be read or removed stays.
void remove_leftovers_in(const std::string& parent) {
    std::error_code error;
    std::filesystem::directory_iterator it(parent, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path& path = it->path();
        std::string name = path.filename().string();
        if (!name.starts_with(kAppImagePrefix) || name.size() != kAppImagePrefix.size() + 6) continue;
        Fd lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        struct stat status {};
        if (!lock || ::fstat(lock.get(), &status) != 0 || status.st_uid != ::geteuid()) continue;
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use, or no locks to tell
        struct stat marker {};
        if (::fstatat(lock.get(), kAttemptMarker, &marker, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(marker.st_mode) ||
            marker.st_uid != ::geteuid())
            continue;
        remove_attempt_directory(path.string());
    }
}

}  // namespace

std::optional<std::string> containing_directory(const std::string& path) {
    std::filesystem::path p(path);
    if (p.empty() || !p.has_relative_path()) return std::nullopt;  // "" or "/": nothing contains it
    std::filesystem::path parent = p.parent_path();
    if (parent.empty()) return std::string(".");
    return parent.string();
}

std::optional<std::string> make_private_directory(const std::string& parent, std::string_view prefix) {
    std::string name = parent;
    if (name.empty() || name.back() != '/') name += '/';
    name.append(prefix);
    name += "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
    return name;
}

RemovedAtEnd::~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The directory is locked (flock on the directory itself) for as long as the attempt holds it, and
// marked as ours. The kernel drops the lock of a process that dies, so remove_leftovers_in can tell a
// directory in use from one that a killed attempt left behind. A sweep holds the lock of a directory
// without the marker only to look, so waiting for it is short; a process killed before the marker
// exists leaves an empty directory that nothing takes for ours.
std::optional<AttemptDirectory> AttemptDirectory::make(const std::string& parent) {
    std::optional<std::string> made = make_private_directory(parent, kAppImagePrefix);
    if (!made) return std::nullopt;
    Fd lock(::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (lock) {
        // Where the file system has no locks, no sweep can take the directory either.
        while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    Fd marker(lock ? ::openat(lock.get(), kAttemptMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
                   : -1);
    if (!marker) {
        lock.reset();
        std::error_code ignored;
        std::filesystem::remove(*made, ignored);
        return std::nullopt;
    }
    return AttemptDirectory(std::move(*made), lock);
}

AttemptDirectory::AttemptDirectory(AttemptDirectory&& other) noexcept
    : path_(std::move(other.path_)), lock_(other.lock_.release()) {
    other.path_.clear();
}

AttemptDirectory::~AttemptDirectory() {
    if (!path_.empty()) remove_attempt_directory(path_);
}

void remove_leftover_attempts(const std::vector<std::string>& work_dirs) {
    for (const std::string& dir : work_dirs) remove_leftovers_in(dir);
}

std::vector<std::string> work_directories(const std::string& install_path, const WorkDirectoryEnvironment& env) {
    std::vector<std::string> dirs;
    // An empty TMPDIR names no directory, as for most programs that read it.
    dirs.push_back(env.tmpdir && !env.tmpdir->empty() ? *env.tmpdir : "/tmp");
    if (auto cache = xdg_base_directory(env.xdg_cache_home, env.home, ".cache")) dirs.push_back(*cache);
    if (std::optional<std::string> directory = containing_directory(install_path)) dirs.push_back(*directory);
    return dirs;
}

WorkDirectoryEnvironment current_work_directory_environment() {
    WorkDirectoryEnvironment env{environment("TMPDIR"), environment("XDG_CACHE_HOME"), std::nullopt};
    if (auto home = find_home_directory()) env.home = *home;
    return env;
}

}  // namespace tavori
