// Where an installation works, and what it leaves there: the list of work directories, the private
// directory of one attempt, and the sweep that removes what killed AppImage attempts left behind.
#pragma once

#include "file_descriptor.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// Where an installation may make its work directory, in order: TMPDIR (else /tmp), the user's
// cache directory (XDG_CACHE_HOME when absolute, else HOME/.cache; skipped without either), the
// directory of the install path (skipped when it has none).
struct WorkDirectoryEnvironment {
    std::optional<std::string> tmpdir;
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> home;
};
std::vector<std::string> work_directories(const std::string& install_path, const WorkDirectoryEnvironment& env);

// The process's own environment, read now.
WorkDirectoryEnvironment current_work_directory_environment();

// Removes what AppImage installations that were killed left in the work directories (their
// directories, each with a copy of the old program): ours by owner and name, and held by no running
// installation. Blocks on the file system; run at start off the GUI thread, and before each
// installation.
void remove_leftover_attempts(const std::vector<std::string>& work_dirs);

// The directory that holds a path, for the work-directory list and the flush after the swap;
// a bare file name lives in the current directory. Nothing for "" or "/".
std::optional<std::string> containing_directory(const std::string& path);

// A fresh directory inside `parent`, private to the user (0700), under a name of `prefix` and six
// random letters or digits; mkdtemp draws new names while one exists, so nobody else's directory
// or link is ever reused.
std::optional<std::string> make_private_directory(const std::string& parent, std::string_view prefix);

// A work directory that lives exactly as long as one attempt: it goes, with everything in it,
// whatever the attempt's outcome. Failing to remove it is not the installation's failure.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd();

private:
    std::string path_;
};

// The work directory of one AppImage attempt, private, locked and marked as ours, so that the sweep
// can tell it from a directory that a killed attempt left: the directory goes, with everything in it,
// whatever the attempt's outcome, and only then the lock. Failing to remove it is not the
// installation's failure; the next sweep removes what is left.
class AttemptDirectory {
public:
    // A new one inside `parent`, or nothing when it cannot be made there.
    static std::optional<AttemptDirectory> make(const std::string& parent);

    AttemptDirectory(AttemptDirectory&& other) noexcept;
    AttemptDirectory(const AttemptDirectory&) = delete;
    AttemptDirectory& operator=(const AttemptDirectory&) = delete;
    ~AttemptDirectory();

    const std::string& path() const { return path_; }

private:
    AttemptDirectory(std::string path, Fd& lock) : path_(std::move(path)), lock_(lock.release()) {}

    std::string path_;
    Fd lock_;
};

}  // namespace tavori
