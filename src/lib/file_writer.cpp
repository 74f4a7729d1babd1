/*
 * Reads and writes whole files with plain POSIX calls, retrying those that a signal interrupts.
 * write_if_changed ties the rest together: it compares through read_file, makes the parent
 * directories and only then writes. Failures come back as values whose text names the path and the
 * system's reason.
 */
#include "file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace tavori {

namespace {

Error errno_error(const std::string& doing, int error) { return Error{doing + ": " + std::strerror(error)}; }

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {  // a directory, for one
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Status make_directories(const std::filesystem::path& directory) {
    // std::filesystem makes each directory with 0777, which mkdir reduces by the umask.
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return Error{"can't create " + directory.string() + ": " + ec.message()};
    return {};
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno_error("can't write " + path.string(), errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, so the write's error is saved first.
            int error = errno;
            ::close(fd);
            return errno_error("can't write " + path.string(), error);
        }
        // write may take fewer bytes than offered; the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) return errno_error("can't write " + path.string(), errno);
    return {};
}

Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
    // A missing file differs even from empty bytes, so writing "" still creates it.
    if (auto current = read_file(path); current && *current == bytes) return false;
    // A bare file name has no parent path, and there is no directory to create for it.
    if (path.has_parent_path()) {
        if (Status made = make_directories(path.parent_path()); !made) return made.error();
    }
    if (Status written = write_file(path, bytes); !written) return written.error();
    return true;
}

}  // namespace tavori
