/*
 * Runs the installation of an update against real files: the choice of work directories, the
 * recognition of package bytes, the replacement of an AppImage, the hand-over of a Debian package
 * to programs with administrator rights, and the signature check before them. Tests that touch the
 * disk share a fixture that gives each a new directory with app/ and work/, and a derived fixture
 * adds a PATH holding only logging shell scripts. Failures that need a resource limit or another
 * user happen in a forked child, after which the parent examines the files. Cases that need a
 * mount or a second user are skipped or left out without root.
 */
#include "install.h"

#include "appimage_install.h"
#include "debian_install.h"
#include "environment_fixture.h"
#include "work_directories.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

// The error expected when no work directory can be used, whether it is missing, lies below a file
// or is on another mount.
const char* const kNotOnSameMount = "temp directory is not on the same mount point as the app";

// A file that cannot be opened reads as an empty string, not as a failure. The log checks further
// down count on this when no program ran and so no log was written.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes read_bytes(const fs::path& path) {
    std::string text = read_text(path);
    return Bytes(text.begin(), text.end());
}

// The mode is set by chmod once the bytes are written, because the umask would cut the bits of a
// new file and an existing file would keep its own. A failed assertion here returns only from this
// helper, not from the test that called it.
void write_bytes(const fs::path& path, const Bytes& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Enough of an AppImage to be recognised: the ELF magic, then filler that tells two apart.
Bytes fake_appimage(char fill, std::size_t size = 64) {
    // The size must be at least 4, as the magic is copied over the first four bytes. The default
    // of 64 lies above the 53 bytes that the recognition test below needs for an AppImage.
    Bytes bytes(size, static_cast<std::uint8_t>(fill));
    // The literal is in two pieces because E is a hexadecimal digit and would otherwise be read as
    // part of the escape.
    std::memcpy(bytes.data(), "\x7F" "ELF", 4);
    return bytes;
}

// The content counts only for a regular file and the link target only for a symbolic link;
// make_tar_gz ignores them for other types.
struct Member {
    std::string name;
    Bytes content;
    mode_t type = AE_IFREG;
    std::string link_target = {};
};

// A gzip-compressed tar archive of the members, in order.
Bytes make_tar_gz(const std::vector<Member>& members) {
    // libarchive writes into a buffer of fixed size, so the room is reckoned beforehand. The 1024
    // bytes per member cover its 512-byte tar header and up to 511 bytes of padding, and the first
    // 64 KiB cover the rest. One member of 3000 bytes gives 65536 + 3000 + 1024 = 69560.
    std::size_t total = 1 << 16;
    for (const Member& m : members) total += m.content.size() + 1024;
    Bytes buffer(total);
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const Member& m : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, m.name.c_str());
        archive_entry_set_filetype(entry, m.type);
        archive_entry_set_perm(entry, 0644);
        if (m.type == AE_IFLNK) archive_entry_set_symlink(entry, m.link_target.c_str());
        // Links and directories get size 0, since a reader would take a larger size as a promise
        // of data that is not written for them.
        archive_entry_set_size(entry, m.type == AE_IFREG ? static_cast<la_int64_t>(m.content.size()) : 0);
        archive_write_header(a, entry);
        if (m.type == AE_IFREG) archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the gzip filter, so `used` has the full
    // length only after this call. The buffer is cut to it below.
    archive_write_close(a);
    archive_write_free(a);
    buffer.resize(used);
    return buffer;
}

// The names come in whatever order the directory yields them, so callers compare the result only
// with an empty list or with a single name. A missing directory throws.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// Follows links and keeps the set-id and sticky bits along with the permissions. When stat fails
// the test is marked as failed and the result is 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs `body` in a forked child (for limits and identities that must not touch the test process)
// and returns what it returned.
std::string in_child(const std::function<std::string()>& body) {
    // The pipe carries the child's text back. An EXPECT that fails inside the child is recorded
    // only in the child's copy of the test state, so `body` has to report through its return
    // value.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child then leaves through _exit, so that it does not run the parent's remaining
        // tests, exit handlers or fixture clean-up a second time.
        std::string result = body();
        ssize_t ignored = ::write(fds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, without which the read loop would never see the end
    // of the data. It reads before it waits, because a child with more text than the pipe holds
    // would otherwise block for ever.
    std::string result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed fails the test here, even if its text had already arrived.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return result;
}

// Turns a result into one string, so that success and each error can be compared alike and sent
// through the pipe of in_child.
std::string status_text(const Status& status) { return status ? "ok" : status.error().text; }

// A fresh directory per test, with the file systems that a test mounts in it unmounted at the end.
class InstallFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavori-install-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        // Both folders are on one file system, which the installation needs in order to rename
        // files between them. Cases that want it otherwise mount something on a folder of their
        // own.
        fs::create_directories(base_ / "work");
        fs::create_directories(base_ / "app");
        app_ = base_ / "app" / "Tavori.AppImage";
    }
    void TearDown() override {
        // Unmounting comes before the removal, which could not delete a folder that is still a
        // mount point. The last mount goes first, in case it lies inside an earlier one, and
        // MNT_DETACH works even while something there is in use.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ignored;
        // Some cases leave app/ with mode 0555, and an ordinary user could not delete the AppImage
        // from it. Errors are ignored, as the folder may not exist if SetUp failed.
        fs::permissions(base_ / "app", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(base_, ignored);
    }

    // A small tmpfs at `dir`; false when this process may not mount (not root).
    bool mount_tmpfs(const fs::path& dir, const char* options = "size=1m,mode=0755") {
        fs::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0) return false;
        // Noted only after the mount succeeded, so TearDown unmounts nothing that was never
        // mounted.
        mounts_.push_back(dir);
        return true;
    }

    fs::path base_;
    // Only a path: SetUp creates no file there, and a test writes the old AppImage itself.
    fs::path app_;
    std::vector<fs::path> mounts_;
};

}  // namespace

// The order is the temporary directory, the cache directory, then the folder of the install path.
// An unset or empty TMPDIR becomes /tmp, but a relative one is kept. A relative XDG_CACHE_HOME is
// ignored: "cache" with HOME /home/ana gives /home/ana/.cache, and without a HOME the cache entry
// is left out. A bare file name has "." as its folder, and an empty install path adds none.
TEST(InstallWorkDirectories, FollowTheEnvironmentInOrder) {
    const struct {
        const char* name;
        WorkDirectoryEnvironment env;
        const char* install_path;
        std::vector<std::string> dirs;
    } cases[] = {
        {"all three", {"/var/tmp", "/home/ana/.cache-x", "/home/ana"}, "/home/ana/Apps/T.AppImage",
         {"/var/tmp", "/home/ana/.cache-x", "/home/ana/Apps"}},
        {"no TMPDIR", {{}, {}, "/home/ana"}, "/opt/T.AppImage", {"/tmp", "/home/ana/.cache", "/opt"}},
        {"empty TMPDIR", {"", {}, "/home/ana"}, "/opt/T.AppImage", {"/tmp", "/home/ana/.cache", "/opt"}},
        {"relative TMPDIR kept", {"scratch", {}, "/h"}, "/opt/T.AppImage", {"scratch", "/h/.cache", "/opt"}},
        {"relative XDG_CACHE_HOME", {{}, "cache", "/home/ana"}, "/a/T", {"/tmp", "/home/ana/.cache", "/a"}},
        {"no cache at all", {{}, "cache", {}}, "/a/T", {"/tmp", "/a"}},
        {"empty HOME", {{}, {}, ""}, "/a/T", {"/tmp", "/a"}},
        {"bare file name", {{}, "/c", {}}, "T.AppImage", {"/tmp", "/c", "."}},
        {"relative path", {{}, "/c", {}}, "apps/T.AppImage", {"/tmp", "/c", "apps"}},
        {"file in the root", {{}, "/c", {}}, "/T.AppImage", {"/tmp", "/c", "/"}},
        {"no install path", {{}, "/c", {}}, "", {"/tmp", "/c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(work_directories(c.install_path, c.env), c.dirs);
    }
}

TEST(InstallWorkDirectories, HomeComesFromThePasswordDatabaseWhenHomeIsEmpty) {
    // The test changes the process's environment; every variable it touches is put back.
    const SavedEnvironment saved{{"HOME", "TMPDIR", "XDG_CACHE_HOME"}};
    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because getpwuid returns static storage that a later lookup, such as one
    // made by the code under test, may overwrite.
    const std::string database_home = entry->pw_dir;

    ::setenv("HOME", "", 1);
    ::setenv("TMPDIR", "/scratch", 1);
    ::unsetenv("XDG_CACHE_HOME");
    WorkDirectoryEnvironment env = current_work_directory_environment();
    EXPECT_EQ(env.tmpdir, "/scratch");
    EXPECT_EQ(env.xdg_cache_home, std::nullopt);
    EXPECT_EQ(env.home, database_home);

    ::setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ(current_work_directory_environment().home, "/elsewhere");
}

TEST(RecogniseFormat, AcceptsOnlyWhatTheProcedureInstalls) {
    // Pads the head with 'x' up to the size, so a row can sit exactly on a lower bound: the ELF
    // magic is accepted at 53 bytes and refused at 52.
    auto with = [](std::string head, std::size_t size) {
        Bytes bytes(head.begin(), head.end());
        bytes.resize(size, 'x');
        return bytes;
    };
    // The first line has 8 bytes with its newline and the member name 13, so the row of 21 bytes
    // consists of this head and nothing more.
    const std::string deb_head = "!<arch>\ndebian-binary";
    const struct {
        const char* name;
        Bytes bytes;
        // The marker decides which formats are considered at all. With deb only a Debian package
        // passes; none and rpm are treated like appimage, so a Debian package is refused for an
        // AppImage copy and an AppImage for a Debian one.
        PackageKind marker;
        std::optional<PackageFormat> format;  // nullopt: "invalid updater binary format"
    } cases[] = {
        {"AppImage of 53 bytes", with("\x7F" "ELF", 53), PackageKind::appimage, PackageFormat::appimage},
        {"AppImage of 52 bytes", with("\x7F" "ELF", 52), PackageKind::appimage, std::nullopt},
        {"no marker takes the AppImage way", with("\x7F" "ELF", 53), PackageKind::none, PackageFormat::appimage},
        {"gzip of 3 bytes", with("\x1F\x8B\x08", 3), PackageKind::appimage, PackageFormat::appimage_archive},
        {"gzip of 2 bytes", with("\x1F\x8B", 2), PackageKind::appimage, std::nullopt},
        {"gzip with another method", with("\x1F\x8B\x07", 10), PackageKind::appimage, std::nullopt},
        {"Debian package of 21 bytes", with(deb_head, 21), PackageKind::deb, PackageFormat::deb},
        {"ar archive with another first member", with("!<arch>\ncontrol.tar.gz", 100), PackageKind::deb, std::nullopt},
        {"Debian package offered to an AppImage", with(deb_head, 100), PackageKind::appimage, std::nullopt},
        {"AppImage offered to a Debian copy", with("\x7F" "ELF", 100), PackageKind::deb, std::nullopt},
        {"an RPM copy has no procedure of its own", with("\xED\xAB\xEE\xDB", 97), PackageKind::rpm, std::nullopt},
        {"an RPM copy falls to the AppImage way, as any other", with("\x7F" "ELF", 53), PackageKind::rpm, PackageFormat::appimage},
        {"nothing", {}, PackageKind::appimage, std::nullopt},
        {"text", with("#!/bin/sh\n", 100), PackageKind::appimage, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<PackageFormat> format = recognise_format(c.bytes, c.marker);
        if (c.format) {
            ASSERT_TRUE(format) << format.error().text;
            EXPECT_EQ(*format, *c.format);
        } else {
            ASSERT_FALSE(format);
            EXPECT_EQ(format.error().text, "invalid updater binary format");
        }
    }
}

// All three packages must end in the same file. In an archive the first regular file with a name
// before ".AppImage" is taken: x.AppImage wins over the later y.AppImage, while a directory, a
// link and sub/.AppImage are passed over although they come first.
TEST_F(InstallFiles, AppImageIsReplacedInPlaceWithItsPermissionBits) {
    // The fill and the size both differ from those of the other members and of the old file, so
    // installing the wrong one cannot go unnoticed.
    const Bytes fresh = fake_appimage('n', 3000);
    const struct {
        const char* name;
        Bytes package;
    } cases[] = {
        {"AppImage file", fresh},
        {"archive, second member", make_tar_gz({{"README.txt", text_bytes("read me")},
                                                {"x.AppImage", fresh},
                                                {"y.AppImage", fake_appimage('y')}})},
        {"archive, after links and hidden names", make_tar_gz({{"dir.AppImage", {}, AE_IFDIR},
                                                               {"link.AppImage", {}, AE_IFLNK, "/etc/passwd"},
                                                               {"sub/.AppImage", fake_appimage('h')},
                                                               {"sub/x.AppImage", fresh}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round starts again from the old file. Its mode 0750 differs from the 0644 of the
        // archive members, so the mode found afterwards can only have come from the file that was
        // replaced.
        write_bytes(app_, fake_appimage('o'), 0750);
        fs::create_directories(base_ / "cache");
        Status done = install_appimage(c.package, app_.string(), {(base_ / "work").string(), (base_ / "cache").string()});
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(read_bytes(app_), fresh);
        EXPECT_EQ(mode_of(app_), 0750u);
        EXPECT_TRUE(entries(base_ / "work").empty());
        EXPECT_TRUE(entries(base_ / "cache").empty());
        EXPECT_EQ(entries(base_ / "app"), std::vector<std::string>{"Tavori.AppImage"});
    }
}

// These packages are refused by their content. The first archive shows that the suffix is matched
// with its capitals, so Tavori.appimage does not count, and that a link or a file named only
// .AppImage is no substitute. The damaged one has the gzip head and so is recognised, then fails
// while being unpacked.
TEST_F(InstallFiles, FailuresBeforeAnyChangeLeaveTheAppImageAlone) {
    const struct {
        const char* name;
        Bytes package;
        std::string error;  // empty: the archive reader's own text
    } cases[] = {
        {"archive without an AppImage",
         make_tar_gz({{"README.txt", text_bytes("read me")}, {"Tavori.appimage", fake_appimage('l')},
                      {"link.AppImage", {}, AE_IFLNK, "x"}, {"dir/.AppImage", fake_appimage('h')}}),
         "binary for the current target not found in the archive"},
        {"damaged archive", text_bytes(std::string("\x1F\x8B\x08", 3) + std::string(200, 'z')), ""},
        {"unknown bytes", text_bytes(std::string(100, 'z')), "invalid updater binary format"},
    };
    const Bytes old = fake_appimage('o');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(app_, old, 0750);
        Status done = install_appimage(c.package, app_.string(), {(base_ / "work").string()});
        ASSERT_FALSE(done);
        // The wording of this error belongs to the archive library, so the test only asks that
        // there is one and that it is not the message for an archive without an AppImage.
        if (c.error.empty()) {
            EXPECT_NE(done.error().text, "");
            EXPECT_NE(done.error().text, "binary for the current target not found in the archive");
        } else {
            EXPECT_EQ(done.error().text, c.error);
        }
        EXPECT_EQ(read_bytes(app_), old);
        EXPECT_EQ(mode_of(app_), 0750u);
        EXPECT_TRUE(entries(base_ / "work").empty());
    }
}

// Package and work directory are both good here, so the error can only come from the AppImage that
// is not there.
TEST_F(InstallFiles, MissingInstallPathIsTheSystemsError) {
    Status done = install_appimage(fake_appimage('n'), (base_ / "app/none.AppImage").string(), {(base_ / "work").string()});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, std::strerror(ENOENT));
}

// An installation that fails while writing or moving files leaves the old AppImage as it was, with
// its mode, and nothing in the work directory. Each case sets up its failure in a fresh directory and
// installs in a forked child, where limits and a change of user cannot touch the test process.
namespace {

// The paths can differ from the fixture's own, as the full file system case puts both folders on a
// tmpfs. The checks after the installation must therefore use these. When `skip` is set the paths
// are empty.
struct Prepared {
    fs::path app;      // the AppImage to replace, holding the old content
    fs::path work;     // the one work directory
    std::string skip;  // why this machine cannot have the case, or empty
};

// One way for an installation to fail. `prepare` runs in the test process, where root can still
// mount and change owners; `in_child_first` runs in the forked child, because a lowered limit or a
// dropped identity cannot be taken back.
struct KeptCase {
    const char* id;
    int error;             // the system's error the installation reports
    std::size_t old_size;  // of the AppImage that stays
    mode_t old_mode;
    std::size_t new_size;  // of the one that does not come
    // Sets up the failure, given the test's directory with app/Tavori.AppImage (the old content)
    // and work/, and the fixture's tmpfs mount.
    std::function<Prepared(const fs::path& base, const std::function<bool(const fs::path&)>& mount_tmpfs)> prepare;
    // In the child, before it installs; an error text stops it there.
    std::function<std::string()> in_child_first = [] { return std::string(); };
};

// Used as user and as group id. No account needs to exist for it, since chown and setuid take
// plain numbers.
constexpr uid_t kNobody = 65534;

// The order matters: dropping the groups and changing the group id need root, so the user id goes
// last. Keeping root's supplementary groups could still open files to the child. A process that is
// not root stays as it is and reports no error.
std::string become_nobody() {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return "could not become an unprivileged user";
    return "";
}

// The install directory cannot be written: neither moving the old file out nor renaming the new
// one in can happen. Root ignores directory permissions, so the installation then runs as an
// unprivileged user, owning the AppImage (the hard link works, the final rename fails) or not
// owning it (the kernel may refuse the link, and the rename fallback fails).
Prepared read_only_install_directory(const fs::path& base, bool owned_by_installer) {
    const bool root = ::geteuid() == 0;
    if (!root && !owned_by_installer) return {{}, {}, "needs a second user, and so root"};
    const fs::path app = base / "app" / "Tavori.AppImage";
    if (root) {
        // mkdtemp made this directory with mode 0700, so the unprivileged user could not even
        // reach app/ and work/ without this.
        EXPECT_EQ(::chmod(base.c_str(), 0755), 0);
        // The installer must be able to write here, or the work directory would be passed over and
        // the failure would be a different one.
        EXPECT_EQ(::chown((base / "work").c_str(), kNobody, kNobody), 0);
        const uid_t owner = owned_by_installer ? kNobody : 0;
        EXPECT_EQ(::chown(app.c_str(), owner, owner), 0);
    }
    // Without write permission on the folder no name in it can be added, removed or renamed,
    // whatever the mode of the AppImage itself. TearDown gives the owner's bits back.
    EXPECT_EQ(::chmod((base / "app").c_str(), 0555), 0);
    return {app, base / "work", ""};
}

const KeptCase kKeptCases[] = {
    {"WriteBeyondTheFileSizeLimit", EFBIG, 100, 0755, 5000,
     [](const fs::path& base, const auto&) { return Prepared{base / "app" / "Tavori.AppImage", base / "work", ""}; },
     [] {
         ::signal(SIGXFSZ, SIG_IGN);
         // The limit lies between the old size of 100 and the new one of 5000, so it is the new
         // file that hits it. SIGXFSZ is ignored because it would kill the child, whereas now the
         // write returns EFBIG. The limit concerns files and not the pipe that carries the result.
         rlimit limit{1000, 1000};
         ::setrlimit(RLIMIT_FSIZE, &limit);
         return std::string();
     }},
    {"FullFileSystem", ENOSPC, 4096, 0750, 2 << 20,
     [](const fs::path& base, const auto& mount_tmpfs) {
         // The tmpfs holds 1 MiB and the new AppImage has 2 << 20 = 2097152 bytes, so writing it
         // runs out of space. App and work folders both go there, as a work directory on another
         // mount would be passed over.
         const fs::path small = base / "small";
         if (!mount_tmpfs(small)) return Prepared{{}, {}, "mounting a tmpfs needs root"};
         fs::create_directories(small / "work");
         fs::create_directories(small / "app");
         fs::copy_file(base / "app" / "Tavori.AppImage", small / "app" / "Tavori.AppImage");
         // Set outright, so that the mode compared at the end does not depend on how the copy was
         // made.
         EXPECT_EQ(::chmod((small / "app" / "Tavori.AppImage").c_str(), 0750), 0);
         return Prepared{small / "app" / "Tavori.AppImage", small / "work", ""};
     }},
    {"ReadOnlyInstallDirectoryWhenTheInstallerOwnsTheAppImage", EACCES, 64, 0755, 64,
     [](const fs::path& base, const auto&) { return read_only_install_directory(base, true); }, become_nobody},
    {"ReadOnlyInstallDirectoryWhenSomeoneElseOwnsTheAppImage", EACCES, 64, 0755, 64,
     [](const fs::path& base, const auto&) { return read_only_install_directory(base, false); }, become_nobody},
};

// Its id, for the test's name in listings (ctest shows the parameter).
void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.id; }

}  // namespace

class FailedInstall : public InstallFiles, public ::testing::WithParamInterface<KeptCase> {};

// The old file is written first, then `prepare` spoils the surroundings, and only the installation
// itself runs in the child. The parent keeps its rights and so can read the result even where the
// child could not write.
TEST_P(FailedInstall, KeepsTheOldAppImage) {
    const KeptCase& c = GetParam();
    const Bytes old = fake_appimage('o', c.old_size);
    write_bytes(app_, old, c.old_mode);
    const Prepared where = c.prepare(base_, [this](const fs::path& dir) { return mount_tmpfs(dir); });
    if (!where.skip.empty()) GTEST_SKIP() << where.skip;
    // The checks inside `prepare` do not stop the test, so this does: a set-up that went wrong
    // must not be taken for a fault of the installation.
    ASSERT_FALSE(HasFailure());

    const std::string result = in_child([&] {
        // Such a text goes back in place of the installation's result and fails the comparison
        // with the expected system error.
        if (std::string stopped = c.in_child_first(); !stopped.empty()) return stopped;
        return status_text(install_appimage(fake_appimage('n', c.new_size), where.app.string(), {where.work.string()}));
    });
    EXPECT_EQ(result, std::strerror(c.error));
    EXPECT_EQ(read_bytes(where.app), old);
    EXPECT_EQ(mode_of(where.app), c.old_mode);
    EXPECT_TRUE(entries(where.work).empty());
}

// The ids become part of the test names, as in
// InstallFiles/FailedInstall.KeepsTheOldAppImage/FullFileSystem, so they must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(InstallFiles, FailedInstall, ::testing::ValuesIn(kKeptCases),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.id); });

// A work directory that the new file cannot be renamed out of is passed over: one on another file
// system (told by its device number) and one on a bind mount of the AppImage's own file system
// (same device number, but the kernel still refuses to move files between the two mounts).
TEST_F(InstallFiles, WorkDirectoryOnAnotherMountIsPassedOver) {
    const struct {
        const char* name;
        bool bind;
    } cases[] = {{"tmpfs", false}, {"bind mount", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path other = base_ / (std::string("other-") + c.name);
        if (c.bind) {
            // The source of the bind mount lies beside app/, so its device number equals the
            // AppImage's and only the attempt to move a file shows the difference.
            fs::create_directories(base_ / "shared");
            fs::create_directories(other);
            if (::mount((base_ / "shared").c_str(), other.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                GTEST_SKIP() << "mounting needs root";
            }
            // This mount is not made by mount_tmpfs, so it has to be added for TearDown by hand.
            mounts_.push_back(other);
        } else if (!mount_tmpfs(other)) {
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        // A backup directory made and removed there leaves the directory's modification time behind.
        timespec times[2] = {{0, 0}, {0, 0}};
        // The time is set to 0 so that creating anything in the directory shows, as that sets it
        // to the present. An empty directory alone would not tell one that was tried and given up
        // from one that was never tried.
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
        write_bytes(app_, fake_appimage('o'), 0700);

        // The unusable directory comes first, so success proves that the installation went on to
        // the second.
        Status done = install_appimage(fake_appimage('n'), app_.string(), {other.string(), (base_ / "work").string()});
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(read_bytes(app_), fake_appimage('n'));
        EXPECT_EQ(mode_of(app_), 0700u);
        EXPECT_TRUE(entries(other).empty());
        EXPECT_TRUE(entries(base_ / "work").empty());
        struct stat st {};
        ASSERT_EQ(::stat(other.c_str(), &st), 0);
        EXPECT_NE(st.st_mtim.tv_sec, 0) << "no backup directory was tried on the other mount";
    }
}

TEST_F(InstallFiles, NoUsableWorkDirectoryChangesNothing) {
    // The first does not exist and the second would lie below a regular file, so neither can hold
    // a backup. A directory on another mount joins them only if this process may mount.
    std::vector<std::string> work_dirs = {(base_ / "missing").string(), (base_ / "app" / "Tavori.AppImage/x").string()};
    if (mount_tmpfs(base_ / "other")) work_dirs.push_back((base_ / "other").string());
    const Bytes old = fake_appimage('o');
    write_bytes(app_, old, 0750);

    Status done = install_appimage(fake_appimage('n'), app_.string(), work_dirs);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, kNotOnSameMount);
    EXPECT_EQ(read_bytes(app_), old);
    EXPECT_EQ(mode_of(app_), 0750u);
    EXPECT_EQ(entries(base_ / "app"), std::vector<std::string>{"Tavori.AppImage"});
    if (!mounts_.empty()) {
        EXPECT_TRUE(entries(base_ / "other").empty());
    }
}

namespace {

// What a stand-in program does: its exit status and what it prints. Missing: no such program.
struct StandIn {
    // A negative status makes stand_in write no script, so looking the program up on PATH fails.
    int status = -1;  // -1: not on PATH at all
    std::string output = {};
};

const StandIn kMissing{};

// Stand-ins for pkexec, zenity, kdialog and sudo, alone on PATH. Each appends its name and
// bracketed arguments to "calls", its environment to "env", the permission bits of the package it
// was given and of its directory to "seen"; sudo -S keeps its standard input in "stdin".
class PackageInstallation : public InstallFiles {
protected:
    void SetUp() override {
        InstallFiles::SetUp();
        bin_ = base_ / "bin";
        log_ = base_ / "log";
        fs::create_directories(bin_);
        fs::create_directories(log_);
        // Stays empty when PATH was not set, which tells TearDown to unset it again. With PATH
        // reduced to bin_, a lookup there cannot find the machine's real pkexec or sudo.
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        ::setenv("PATH", bin_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        else ::unsetenv("PATH");
        InstallFiles::TearDown();
    }

    void stand_in(const std::string& name, const StandIn& plain, const StandIn& with_stdin = kMissing) {
        // The script of the previous case goes first, so that a program missing in this case is
        // really gone.
        fs::remove(bin_ / name);
        if (plain.status < 0 && with_stdin.status < 0) return;
        std::ofstream script(bin_ / name);
        // The script sets its own PATH because the inherited one has neither cat nor stat. Its
        // loop leaves the last argument in `last`, and if that is a package file, a line such as
        // "pkexec 600 700" goes to "seen": the bits of the file, then those of its folder.
        script << "#!/bin/sh\n"
               << "PATH=/usr/bin:/bin\n"
               << "log=" << log_.string() << "\n"
               << "{ printf '%s' " << name << "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> $log/calls\n"
               << "env >> $log/env\n"
               << "for a in \"$@\"; do last=$a; done\n"
               << "case \"$last\" in */package.*) echo \"" << name
               << " $(stat -c %a \"$last\") $(stat -c %a \"${last%/*}\")\" >> $log/seen ;; esac\n";
        // With -S the script reads its input to the end, so it finishes only once the caller has
        // closed that input.
        if (with_stdin.status >= 0) {
            script << "if [ \"$1\" = -S ]; then cat > $log/stdin; printf '%s' '" << with_stdin.output << "'; exit "
                   << with_stdin.status << "; fi\n";
        }
        // The output stands in single quotes and is printed as it is, so it must contain no single
        // quote; line breaks appear only where the table has them.
        script << "printf '%s' '" << plain.output << "'\n"
               << "exit " << plain.status << "\n";
        // Closed before use, so that the whole text is written and because Linux refuses to run a
        // file that is still open for writing.
        script.close();
        fs::permissions(bin_ / name, fs::perms::owner_all);
    }

    std::vector<std::string> lines(const char* file) {
        std::vector<std::string> result;
        std::istringstream in(read_text(log_ / file));
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    Bytes deb_ = text_bytes("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
    fs::path bin_;
    fs::path log_;
    std::optional<std::string> saved_path_;
};

}  // namespace

// pkexec is tried first, then a password from zenity or, if that is cancelled, from kdialog, which
// goes to sudo -S. Plain sudo is the last resort, when there is no password or sudo -S fails. If
// programs ran but none succeeded the error is "Failed to install package"; if none could be
// started it is the system's ENOENT text.
TEST_F(PackageInstallation, DebianTriesEachWayToAdministratorRightsInOrder) {
    const std::string pkexec = "pkexec [dpkg] [-i] [{pkg}]";
    const std::string zenity =
        "zenity [--password] [--title=Authentication Required] [--text=Enter your password to install the update:]";
    const std::string kdialog = "kdialog [--password] [Enter your password to install the update:]";
    const std::string sudo_s = "sudo [-S] [dpkg] [-i] [{pkg}]";
    const std::string sudo = "sudo [dpkg] [-i] [{pkg}]";
    const struct {
        const char* name;
        // Rows give plain sudo before sudo -S. Where a password should do the work, plain sudo is
        // set to fail, so success can only have come through -S.
        StandIn pkexec, zenity, kdialog, sudo_plain, sudo_s;
        std::vector<std::string> calls;
        // The answer is trimmed and ends in one newline: zenity's "  pw-Xq9v \n" arrives as
        // "pw-Xq9v\n". An answer of blanks counts as no password.
        std::string password_input;  // what sudo -S read; empty: it did not run
        std::string error;           // empty: success
    } cases[] = {
        {"pkexec succeeds", {0}, {0, "pw-Xq9v"}, {0, "pw-Xq9v"}, {0}, {0}, {pkexec}, "", ""},
        {"zenity gives the password", {126}, {0, "  pw-Xq9v \n"}, {0, "other"}, {1}, {0}, {pkexec, zenity, sudo_s},
         "pw-Xq9v\n", ""},
        {"zenity cancelled, kdialog gives it", kMissing, {1, "pw-Xq9v"}, {0, "pw-Xq9v\n"}, {1}, {0},
         {zenity, kdialog, sudo_s}, "pw-Xq9v\n", ""},
        {"blank answers are no password", {1}, {0, " \n"}, kMissing, {0}, {0}, {pkexec, zenity, sudo}, "", ""},
        {"every dialog cancelled", {1}, {1}, {1}, {0}, {0}, {pkexec, zenity, kdialog, sudo}, "", ""},
        {"wrong password, then plain sudo", {1}, {0, "pw-Xq9v"}, kMissing, {0}, {1}, {pkexec, zenity, sudo_s, sudo},
         "pw-Xq9v\n", ""},
        {"every way fails", {1}, {1}, {1}, {1}, {1}, {pkexec, zenity, kdialog, sudo}, "", "Failed to install package"},
        {"no program at all", kMissing, kMissing, kMissing, kMissing, kMissing, {}, "", std::strerror(ENOENT)},
    };
    const fs::path work = base_ / "work";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripts append to their logs, so the calls of the previous case would otherwise be
        // counted again.
        fs::remove_all(log_);
        fs::create_directories(log_);
        stand_in("pkexec", c.pkexec);
        stand_in("zenity", c.zenity);
        stand_in("kdialog", c.kdialog);
        stand_in("sudo", c.sudo_plain, c.sudo_s);

        // The first directory is missing and has to be passed over, so the package must turn up
        // below the second.
        Status done = install_deb(deb_, {(base_ / "missing").string(), work.string()});
        EXPECT_EQ(status_text(done), c.error.empty() ? "ok" : c.error);

        std::vector<std::string> calls = lines("calls");
        std::string package;
        for (const std::string& call : calls) {
            // The name of the folder made for the package is not known beforehand, so it is read
            // from the log. The path is the last argument, and leaving out one character drops its
            // closing bracket.
            if (auto at = call.find(work.string() + "/"); at != std::string::npos) {
                package = call.substr(at, call.size() - at - 1);  // up to the closing bracket
            }
        }
        if (!c.calls.empty()) {
            EXPECT_EQ(fs::path(package).parent_path().parent_path(), work);
            EXPECT_EQ(fs::path(package).filename(), "package.deb");
        }
        std::vector<std::string> expected;
        for (std::string call : c.calls) {
            // The 5 is the length of "{pkg}". Where no call was given a package, the text has no
            // placeholder and stays as it is.
            if (auto at = call.find("{pkg}"); at != std::string::npos) call.replace(at, 5, package);
            expected.push_back(call);
        }
        EXPECT_EQ(calls, expected);
        // The package was there, private to the user, for every program that was handed it.
        std::vector<std::string> seen = lines("seen");
        // One line is expected in "seen" for each call that was handed the package. If the file
        // had been removed too early, the line would lack its bits and fail the comparison below.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
                      return call.find("package.deb") != std::string::npos;
                  })));
        for (const std::string& line : seen) EXPECT_EQ(line.substr(line.find(' ')), " 600 700");
        EXPECT_EQ(fs::exists(log_ / "stdin") ? read_text(log_ / "stdin") : "", c.password_input);
        // The password goes to sudo's input only; it is a word no folder name holds, so that the
        // checkout's own path cannot look like it.
        EXPECT_EQ(read_text(log_ / "calls").find("pw-Xq9v"), std::string::npos);
        EXPECT_EQ(read_text(log_ / "env").find("pw-Xq9v"), std::string::npos);
        EXPECT_TRUE(entries(work).empty());
    }
}

TEST_F(PackageInstallation, PackageErrorsComeBeforeAnyProgram) {
    // This pkexec would succeed if it were called, so a missing "calls" log shows that the error
    // came before any attempt to run it.
    stand_in("pkexec", {0});
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<std::string> work_dirs;
        const char* error;
    } cases[] = {
        {"AppImage offered to a Debian copy", fake_appimage('n'), {(base_ / "work").string()},
         "invalid updater binary format"},
        {"no directory to write the package in", deb_,
         {(base_ / "missing").string(), (app_ / "below").string()}, "failed to create temporary directory"},
    };
    // With a regular file at this path, the directory "below" it cannot be created by anyone, root
    // included.
    write_bytes(app_, text_bytes("a file, not a directory"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status done = install_deb(c.bytes, c.work_dirs);
        EXPECT_EQ(status_text(done), c.error);
        EXPECT_FALSE(fs::exists(log_ / "calls"));
    }
}

namespace {

std::string base64(const std::string& text) {
    // The length given by libsodium includes the closing NUL, which is cut off below: 3 bytes of
    // text encode to 4 characters, the buffer has 5, and 4 remain.
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// The whole of install_package with a real minisign signature: verified bytes are installed by the
// marker's procedure, and bytes that fail the check never reach the disk.
TEST_F(InstallFiles, InstallPackageVerifiesFirstThenFollowsTheMarker) {
    const fs::path keys = base_ / "keys";
    fs::create_directories(keys);
    const Bytes fresh = fake_appimage('n', 500);
    write_bytes(keys / "package", fresh);
    // -W makes a key without a password, so nothing waits for input. The second command signs the
    // package and writes package.minisig beside it, which is read below; && keeps it from running
    // without a key.
    const std::string make = "minisign -G -W -p " + (keys / "pub").string() + " -s " + (keys / "sec").string() +
                             " >/dev/null && minisign -S -s " + (keys / "sec").string() + " -m " +
                             (keys / "package").string() + " -t 'version:1.5.0' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);

    AvailableUpdate update;
    update.current_version = "1.4.0";
    update.version = "1.5.0";
    // Signature and public key are each the whole minisign text file, comment lines included,
    // encoded once more in base64.
    update.signature = base64(read_text(keys / "package.minisig"));
    update.install_path = app_.string();
    update.settings.pubkey = base64(read_text(keys / "pub"));

    const Bytes old = fake_appimage('o');
    const std::vector<std::string> work = {(base_ / "work").string()};
    Bytes tampered = fresh;
    // One flipped bit in the last byte turns 'n' into 'o'. The ELF magic and the size stay right,
    // so only the signature check can refuse these bytes.
    tampered.back() ^= 1;
    const struct {
        const char* name;
        Bytes bytes;
        PackageKind marker;
        std::string result;  // "ok", or the error's text
        bool replaced;
    } cases[] = {
        {"signature fails", tampered, PackageKind::appimage, "The signature verification failed", false},
        {"Debian copy offered the AppImage", fresh, PackageKind::deb, "invalid updater binary format", false},
        {"AppImage copy", fresh, PackageKind::appimage, "ok", true},
    };
    // The second case has a good signature and fails on its format, which shows that a valid
    // signature does not override the marker. The old file is written anew in each round, so no
    // case depends on the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(app_, old, 0750);
        EXPECT_EQ(status_text(install_package(update, c.bytes, c.marker, work)), c.result);
        EXPECT_EQ(read_bytes(app_), c.replaced ? fresh : old);
        EXPECT_EQ(mode_of(app_), 0750u);
        EXPECT_TRUE(entries(base_ / "work").empty());
    }
}
