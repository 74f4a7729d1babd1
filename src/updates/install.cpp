#include "install.h"

#include "base_directories.h"
#include "environment.h"
#include "fault_point.h"
#include "i18n.h"
#include "signature.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

extern char** environ;

namespace tavori {

namespace {

constexpr const char* kInvalidFormat = "invalid updater binary format";

// The name of an AppImage attempt's work directory: this and six characters from mkdtemp.
constexpr std::string_view kAppImagePrefix = "tavori-update-";

Error os_error(int error) { return Error{std::strerror(error)}; }

bool starts_with(const Bytes& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Gives up ownership without closing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports how that went: a write may only fail at close on some file systems.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_ = -1;
};

// A work directory lives exactly as long as one attempt: it goes, with everything in it, whatever
// the attempt's outcome. Failing to remove it is not the installation's failure.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

// A fresh directory inside `parent`, private to the user (0700), under a name of `prefix` and six
// random letters or digits; mkdtemp draws new names while one exists, so nobody else's directory
// or link is ever reused.
std::optional<std::string> make_private_directory(const std::string& parent, std::string_view prefix) {
    std::string name = parent;
    if (name.empty() || name.back() != '/') name += '/';
    name.append(prefix);
    name += "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
    return name;
}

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

// A private directory for an AppImage attempt, locked (flock on the directory itself) through
// `lock` for as long as the attempt holds it, and marked as ours. The kernel drops the lock of a
// process that dies, so remove_leftovers_in can tell a directory in use from one that a killed
// attempt left behind. A sweep holds the lock of a directory without the marker only to look, so
// waiting for it is short; a process killed before the marker exists leaves an empty directory that
// nothing takes for ours.
std::optional<std::string> make_locked_directory(const std::string& parent, Fd& lock) {
    std::optional<std::string> made = make_private_directory(parent, kAppImagePrefix);
    if (!made) return std::nullopt;
    lock.reset(::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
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
    return made;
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

// The work directory of one AppImage attempt and its lock: the directory goes, with everything in
// it, whatever the attempt's outcome, and only then the lock. Failing to remove it is not the
// installation's failure; the next sweep removes what is left.
class AttemptDirectory {
public:
    AttemptDirectory(std::string path, Fd& lock) : path_(std::move(path)), lock_(lock.release()) {}
    AttemptDirectory(const AttemptDirectory&) = delete;
    AttemptDirectory& operator=(const AttemptDirectory&) = delete;
    ~AttemptDirectory() { remove_attempt_directory(path_); }

private:
    std::string path_;
    Fd lock_;
};

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// The directory that holds a path, for the work-directory list and the flush after the swap;
// a bare file name lives in the current directory.
std::optional<std::string> containing_directory(const std::string& path) {
    std::filesystem::path p(path);
    if (p.empty() || !p.has_relative_path()) return std::nullopt;  // "" or "/": nothing contains it
    std::filesystem::path parent = p.parent_path();
    if (parent.empty()) return std::string(".");
    return parent.string();
}

// --- AppImage ---------------------------------------------------------------------------------

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

Error archive_failure(archive* a) {
    if (const char* text = archive_error_string(a)) return Error{text};
    return os_error(archive_errno(a) != 0 ? archive_errno(a) : EIO);
}

// Whether a member's file name has the extension "AppImage": the part after the last dot of the
// last path component, where a leading dot starts a hidden name rather than an extension.
bool names_an_appimage(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || path == "..") return false;
    return path.substr(dot + 1) == "AppImage";
}

// Copies the first regular-file member named *.AppImage of a gzip-compressed tar archive into fd.
// Links and other special members are passed over: only file contents may become the program.
Status unpack_appimage(const Bytes& bytes, int fd) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return os_error(ENOMEM);
    archive* a = reader.get();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return archive_failure(a);
    for (;;) {
        archive_entry* entry = nullptr;
        int header = archive_read_next_header(a, &entry);
        if (header == ARCHIVE_EOF) return Error{"binary for the current target not found in the archive"};
        if (header < ARCHIVE_WARN) return archive_failure(a);
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || !names_an_appimage(name) || archive_entry_filetype(entry) != AE_IFREG ||
            archive_entry_hardlink(entry) != nullptr) {
            continue;  // the reader skips the member's data
        }
        // The rest of the archive is not read.
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
            if (n == 0) return {};
            if (n < 0) return archive_failure(a);
            if (Status written = write_all(fd, buffer.data(), static_cast<std::size_t>(n)); !written) return written;
        }
    }
}

// Writes the new AppImage as a fresh file at `path` with the old file's permission bits and makes
// sure that its contents are on disk before anything points the install path at it.
Status write_new_appimage(const std::string& path, const Bytes& bytes, PackageFormat format, mode_t mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return os_error(errno);
    Status written;
    if (format == PackageFormat::appimage_archive) {
        written = unpack_appimage(bytes, fd.get());
    } else {
        // In two halves, so that a test build can stop the process with half a file written.
        const std::size_t half = bytes.size() / 2;
        written = write_all(fd.get(), bytes.data(), half);
        if (written) written = fault_point("during-write");
        if (written) written = write_all(fd.get(), bytes.data() + half, bytes.size() - half);
    }
    if (!written) return written;
    if (::fchmod(fd.get(), mode) != 0) return os_error(errno);
    if (::fsync(fd.get()) != 0) return os_error(errno);
    if (fd.close() != 0) return os_error(errno);
    return {};
}

// A file system that refuses hard links (or this user's link to this file) still allows the rename.
bool refuses_links(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EMLINK;
}

// The result of one attempt in one backup directory: done (well or not), or try the next directory
// because this one turned out to be on another file system after all (a bind mount shares the
// device number but not the mount).
struct Attempt {
    Status status;
    bool other_file_system = false;
};

// Puts the new AppImage in place using `backup`, a private directory on the install path's file
// system. The old file is linked to "current_app.AppImage" there for as long as the attempt lasts, and
// the new one is renamed over the install path, so that the path holds the whole old or the whole new
// file at every moment. A file system that refuses hard links keeps no such copy: moving the old file
// aside first would leave the path empty until the rename, and the rename replaces it in one step
// anyway.
Attempt replace_appimage(const Bytes& bytes, PackageFormat format, const std::string& install_path,
                         const std::string& backup, mode_t mode) {
    const std::string fresh = backup + "/new_app.AppImage";
    const std::string kept = backup + "/current_app.AppImage";
    if (Status written = write_new_appimage(fresh, bytes, format, mode); !written) return {written};

    if (::link(install_path.c_str(), kept.c_str()) != 0) {
        int error = errno;
        if (error == EXDEV) return {{}, true};
        if (!refuses_links(error)) return {os_error(error)};
    }
    // A failure injected by a test build ends the attempt as a failed rename does: the old file stays.
    if (Status injected = fault_point("before-rename"); !injected) return {injected};
    if (::rename(fresh.c_str(), install_path.c_str()) != 0) {
        int error = errno;
        if (error == EXDEV) return {{}, true};
        return {os_error(error)};
    }
    if (Status after = fault_point("after-rename"); !after) return {after};
    // The swap is complete; flushing the directory only makes it survive a crash sooner.
    if (std::optional<std::string> directory = containing_directory(install_path)) {
        Fd dir(::open(directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) ::fsync(dir.get());
    }
    return {};
}

// --- Debian and RPM --------------------------------------------------------------------------

// Memory for a password. It grows by moving to a larger block, and every block it leaves or frees
// is wiped first, so no copy of the password stays behind in the heap.
class Secret {
public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { clear(); }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear() {
        if (data_ != nullptr) {
            sodium_memzero(data_, capacity_);
            std::free(data_);
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    // Room for at least `count` more bytes at the end; false when memory ran out.
    bool reserve_more(std::size_t count) {
        if (capacity_ - size_ >= count) return true;
        std::size_t capacity = std::max(capacity_ * 2, size_ + count);
        auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
        if (block == nullptr) return false;
        if (size_ > 0) std::memcpy(block, data_, size_);
        std::size_t size = size_;
        clear();
        data_ = block;
        size_ = size;
        capacity_ = capacity;
        return true;
    }
    std::uint8_t* spare() { return data_ + size_; }
    void grow(std::size_t count) { size_ += count; }

    bool push_back(std::uint8_t byte) {
        if (!reserve_more(1)) return false;
        data_[size_++] = byte;
        return true;
    }

    // Removes surrounding white space in place and wipes the bytes it gives up.
    void trim() {
        auto space = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        std::size_t begin = 0;
        std::size_t end = size_;
        while (begin < end && space(data_[begin])) ++begin;
        while (end > begin && space(data_[end - 1])) --end;
        if (begin > 0 && end > begin) std::memmove(data_, data_ + begin, end - begin);
        size_ = end - begin;
        if (data_ != nullptr) sodium_memzero(data_ + size_, capacity_ - size_);
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Where a child's standard stream goes.
enum class Stream { inherit, null };

// A standard stream of a child: inherited, /dev/null, or one end of a pipe of ours.
struct StreamSetup {
    Stream kind = Stream::inherit;
    int fd = -1;  // the child's end of a pipe, when set
};

// Starts argv[0], found through PATH, with the given standard streams and a clean signal state.
// The environment is the process's own; nothing secret is ever put into it or into argv.
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::array<StreamSetup, 3>& streams) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target < 3; ++target) {
        const StreamSetup& stream = streams[target];
        if (stream.fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
        } else if (stream.kind == Stream::null) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // A worker thread of ours may have signals blocked, and the process may ignore SIGPIPE; the
    // programs we start expect neither.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return os_error(error);
    return pid;
}

// Whether the child ended with exit status 0.
bool wait_succeeded(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Pipe {
    Fd read;
    Fd write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// Runs a program with the process's own standard streams; the error is only for one that could not
// be started.
Result<bool> run_inherited(const std::vector<std::string>& argv) {
    Result<pid_t> pid = spawn(argv, {});
    if (!pid) return pid.error();
    return wait_succeeded(*pid);
}

// Runs a password dialog; its standard output, trimmed, is the password when it exits with 0.
// `password` stays empty otherwise (a missing program, a cancelled dialog).
void ask_password(const std::vector<std::string>& argv, Secret& password) {
    password.clear();
    Pipe out;
    if (!out.open()) return;
    Result<pid_t> pid = spawn(argv, {{{Stream::null}, {Stream::inherit, out.write.get()}, {Stream::null}}});
    out.write.reset();
    if (!pid) return;
    bool complete = true;
    for (;;) {
        if (!password.reserve_more(4096)) {
            complete = false;
            break;
        }
        ssize_t n = ::read(out.read.get(), password.spare(), 4096);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) complete = false;
        if (n <= 0) break;
        password.grow(static_cast<std::size_t>(n));
    }
    // After a failed read the dialog may still be writing; without a reader it ends instead of
    // blocking, and the wait below returns.
    out.read.reset();
    if (!wait_succeeded(*pid) || !complete) {
        password.clear();
        return;
    }
    password.trim();
}

// Writes to a pipe whose reader may have gone: the failure is an EPIPE, not a signal that would end
// the process. SIGPIPE is blocked for this thread only, and a pending one is taken back.
ssize_t write_without_sigpipe(int fd, const std::uint8_t* data, std::size_t size) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t n = ::write(fd, data, size);
    int error = errno;
    if (n < 0 && error == EPIPE) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

// Runs a program with `input` written to its standard input, and its output and error streams
// read and thrown away (a chatty dpkg must not fill a pipe and stall). Whether it exited with 0.
bool run_with_input(const std::vector<std::string>& argv, const Secret& input) {
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) return false;
    Result<pid_t> pid = spawn(argv, {{{Stream::inherit, in.read.get()}, {Stream::inherit, out.write.get()},
                                      {Stream::inherit, err.write.get()}}});
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (!pid) return false;
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);

    std::size_t written = 0;
    if (input.size() == 0) in.write.reset();
    std::uint8_t discard[4096];
    while (in.write || out.read || err.read) {
        pollfd fds[3] = {{in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            ssize_t n = write_without_sigpipe(in.write.get(), input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.write.reset();
        }
        for (Fd* fd : {&out.read, &err.read}) {
            pollfd& entry = fds[fd == &out.read ? 1 : 2];
            if (entry.revents == 0) continue;
            ssize_t n = ::read(fd->get(), discard, sizeof discard);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) fd->reset();
        }
    }
    in.write.reset();
    out.read.reset();
    err.read.reset();
    return wait_succeeded(*pid);
}

struct PackageInstaller {
    const char* program;    // "dpkg"
    const char* option;     // "-i"
    const char* file_name;  // "package.deb"
    const char* prefix;     // names the installer, so that a leftover directory tells what it was for
    PackageKind marker;
};

constexpr PackageInstaller kDpkg{"dpkg", "-i", "package.deb", "tavori-deb-", PackageKind::deb};
constexpr PackageInstaller kRpm{"rpm", "-U", "package.rpm", "tavori-rpm-", PackageKind::rpm};

// Hands the package file to the installer with administrator rights: pkexec, then sudo with a
// password from a dialog, then sudo on its own.
Status run_package_installer(const PackageInstaller& installer, const std::string& package) {
    const std::vector<std::string> install_args = {installer.program, installer.option, package};
    auto with = [&](std::initializer_list<std::string> front) {
        std::vector<std::string> argv(front);
        argv.insert(argv.end(), install_args.begin(), install_args.end());
        return argv;
    };

    // pkexec missing, not startable or failing (a cancelled dialog, dpkg's own failure) is no error
    // yet: the ways below may still work.
    if (Result<bool> done = run_inherited(with({"pkexec"})); done && *done) return {};

    Secret password;
    const std::string prompt = _("Enter your password to install the update:");
    ask_password({"zenity", "--password", std::string("--title=") + _("Authentication Required"), "--text=" + prompt},
                 password);
    if (password.empty()) ask_password({"kdialog", "--password", prompt}, password);
    if (!password.empty()) {
        // The password reaches sudo through its standard input only.
        bool succeeded = password.push_back('\n') && run_with_input(with({"sudo", "-S"}), password);
        password.clear();
        if (succeeded) return {};
    }

    Result<bool> plain = run_inherited(with({"sudo"}));
    if (!plain) return plain.error();
    if (!*plain) return Error{"Failed to install package"};
    return {};
}

Status install_system_package(const Bytes& bytes, const PackageInstaller& installer,
                              const std::vector<std::string>& work_dirs) {
    if (Result<PackageFormat> format = recognise_format(bytes, installer.marker); !format) return format.error();

    std::optional<std::string> directory;
    std::string package;
    for (const std::string& dir : work_dirs) {
        std::optional<std::string> made = make_private_directory(dir, installer.prefix);
        if (!made) continue;
        package = *made + "/" + installer.file_name;
        Fd fd(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd && write_all(fd.get(), bytes.data(), bytes.size()) && fd.close() == 0) {
            directory = std::move(made);
            break;
        }
        fd.reset();
        std::error_code ignored;
        std::filesystem::remove_all(*made, ignored);
    }
    if (!directory) return Error{"failed to create temporary directory"};
    RemovedAtEnd cleanup(*directory);
    return run_package_installer(installer, package);
}

}  // namespace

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

Result<PackageFormat> recognise_format(const Bytes& bytes, PackageKind marker) {
    using namespace std::string_view_literals;
    switch (marker) {
    case PackageKind::deb:
        // The ar header, then the first member's name.
        if (bytes.size() >= 21 && starts_with(bytes, "!<arch>\ndebian-binary"sv)) return PackageFormat::deb;
        break;
    case PackageKind::rpm:
        if (bytes.size() >= 97 && starts_with(bytes, "\xED\xAB\xEE\xDB"sv)) return PackageFormat::rpm;
        break;
    default:
        if (bytes.size() >= 53 && starts_with(bytes, "\x7F" "ELF"sv)) return PackageFormat::appimage;
        if (bytes.size() >= 3 && starts_with(bytes, "\x1F\x8B\x08"sv)) return PackageFormat::appimage_archive;
        break;
    }
    return Error{kInvalidFormat};
}

Status install_appimage(const Bytes& bytes, const std::string& install_path, const std::vector<std::string>& work_dirs) {
    struct stat target {};
    if (::stat(install_path.c_str(), &target) != 0) return os_error(errno);
    Result<PackageFormat> format = recognise_format(bytes, PackageKind::appimage);
    if (!format) return format.error();

    remove_leftover_attempts(work_dirs);

    for (const std::string& dir : work_dirs) {
        Fd lock;
        std::optional<std::string> backup = make_locked_directory(dir, lock);
        if (!backup) continue;
        AttemptDirectory cleanup(*backup, lock);
        // The new file must be able to move onto the install path without copying.
        struct stat created {};
        if (::stat(backup->c_str(), &created) != 0) return os_error(errno);
        if (created.st_dev != target.st_dev) continue;
        // mkdtemp asks for 0700 but the umask may take from it; the old AppImage will sit in here.
        if (::chmod(backup->c_str(), 0700) != 0) return os_error(errno);
        if (Status injected = fault_point("after-backup"); !injected) return injected;
        struct stat current {};
        if (::stat(install_path.c_str(), &current) != 0) return os_error(errno);
        Attempt attempt = replace_appimage(bytes, *format, install_path, *backup, current.st_mode & 07777);
        if (attempt.other_file_system) continue;
        return attempt.status;
    }
    return Error{"temp directory is not on the same mount point as the app"};
}

Status install_deb(const Bytes& bytes, const std::vector<std::string>& work_dirs) {
    return install_system_package(bytes, kDpkg, work_dirs);
}

Status install_rpm(const Bytes& bytes, const std::vector<std::string>& work_dirs) {
    return install_system_package(bytes, kRpm, work_dirs);
}

Status install_package(const AvailableUpdate& update, const Bytes& bytes, PackageKind marker,
                       const std::vector<std::string>& work_dirs) {
    if (Status verified = verify(update, bytes); !verified) return verified;
    switch (marker) {
    case PackageKind::deb:
        return install_deb(bytes, work_dirs);
    case PackageKind::rpm:
        return install_rpm(bytes, work_dirs);
    default:
        return install_appimage(bytes, update.install_path, work_dirs);
    }
}

}  // namespace tavori
