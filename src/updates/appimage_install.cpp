#include "appimage_install.h"

#include "fault_point.h"
#include "file_descriptor.h"
#include "install.h"
#include "work_directories.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

namespace tavori {

namespace {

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

}  // namespace

Status install_appimage(const Bytes& bytes, const std::string& install_path, const std::vector<std::string>& work_dirs) {
    struct stat target {};
    if (::stat(install_path.c_str(), &target) != 0) return os_error(errno);
    Result<PackageFormat> format = recognise_format(bytes, PackageKind::appimage);
    if (!format) return format.error();

    remove_leftover_attempts(work_dirs);

    for (const std::string& dir : work_dirs) {
        std::optional<AttemptDirectory> backup = AttemptDirectory::make(dir);
        if (!backup) continue;
        // The new file must be able to move onto the install path without copying.
        struct stat created {};
        if (::stat(backup->path().c_str(), &created) != 0) return os_error(errno);
        if (created.st_dev != target.st_dev) continue;
        // mkdtemp asks for 0700 but the umask may take from it; the old AppImage will sit in here.
        if (::chmod(backup->path().c_str(), 0700) != 0) return os_error(errno);
        if (Status injected = fault_point("after-backup"); !injected) return injected;
        struct stat current {};
        if (::stat(install_path.c_str(), &current) != 0) return os_error(errno);
        Attempt attempt = replace_appimage(bytes, *format, install_path, backup->path(), current.st_mode & 07777);
        if (attempt.other_file_system) continue;
        return attempt.status;
    }
    return Error{"temp directory is not on the same mount point as the app"};
}

}  // namespace tavori
