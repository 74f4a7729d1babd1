#include "file_writer.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace tavori {

namespace {

Error errno_error(const std::string& doing, int error) { return Error{doing + ": " + std::strerror(error)}; }

// Where the bytes for path go: the target of a link to a regular file, so that a home kept under
// version control through links stays linked; any other path, a dangling link or one to a device
// included, is itself replaced.
std::filesystem::path replacement_target(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    std::error_code ec;
    auto target = std::filesystem::canonical(path, ec);
    return ec ? path : target;
}

// A name beside path that nothing else uses: hidden, so a desktop watching the directory does not
// pick up an entry that is still being written.
std::string temporary_name(const std::filesystem::path& path) {
    return (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
}

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

namespace {

std::optional<std::string> read_open_file(int fd, std::size_t max_bytes, std::optional<uid_t> owner) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > max_bytes ||
        (owner && (st.st_uid != *owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A file that grows past the bound while it is read is no more trusted than a larger one.
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK so that opening a pipe returns at once; it has no effect on a regular file's reads.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    return read_open_file(fd, max_bytes, std::nullopt);
}

std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t max_bytes, uid_t uid) {
    // The owner and mode are those of the file opened, not of whatever the path names by the time
    // they would be checked; and a link, which anyone may point anywhere, is not followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    return read_open_file(fd, max_bytes, uid);
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::string failed = "can't write " + path.string();
    if (path.has_parent_path() && g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0)
        return errno_error("can't create " + path.parent_path().string(), errno);
    std::string temporary = temporary_name(path);
    int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error(failed, errno);
    int error = write_all(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return errno_error(failed, error);
    }
    return {};
}

Status make_directories(const std::filesystem::path& directory) {
    // std::filesystem makes each directory with 0777, which mkdir reduces by the umask.
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return Error{"can't create " + directory.string() + ": " + ec.message()};
    return {};
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path target = replacement_target(path);
    const std::string failed = "can't write " + path.string();
    std::string temporary = temporary_name(target);
    // 0666 is reduced by the umask, as a file made by open would be.
    int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return errno_error(failed, errno);
    auto give_up = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return errno_error(failed, error);
    };
    // The file being replaced keeps its permission bits: a user who made it private keeps it so.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
        return give_up(errno);
    if (int error = write_all(fd, bytes); error != 0) return give_up(error);
    // On disk before the name points at it, so that a crash leaves the old file or the new one.
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return errno_error(failed, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return errno_error(failed, error);
    }
    return {};
}

Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
    // A file of another size differs without being read.
    if (auto current = read_file(path, bytes.size()); current && *current == bytes) return false;
    if (path.has_parent_path()) {
        if (Status made = make_directories(path.parent_path()); !made) return made.error();
    }
    if (Status written = write_file(path, bytes); !written) return written.error();
    return true;
}

Status replace_with_symlink(const std::filesystem::path& path, const std::filesystem::path& target) {
    const std::string failed = "can't link " + path.string() + " to " + target.string();
    // symlink() makes no unique name of its own: a few random ones are tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = temporary_name(path);
        temporary.replace(temporary.size() - 6, 6, std::to_string(g_random_int_range(100000, 1000000)));
        if (::symlink(target.c_str(), temporary.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return errno_error(failed, errno);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            int error = errno;
            ::unlink(temporary.c_str());
            return errno_error(failed, error);
        }
        return {};
    }
    return errno_error(failed, EEXIST);
}

}  // namespace tavori
