// An AppImage installation killed (SIGKILL) or failing at each of its fault points, in a child
// process of a build with TAVORI_FAULT_POINTS: the install path must still hold one whole program,
// old or new, with its permission bits, and the next installation must clear what was left.
#include "appimage_install.h"
#include "work_directories.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return Bytes(text.begin(), text.end());
}

void write_bytes(const fs::path& path, const Bytes& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Enough of an AppImage to be recognised, filled so that two differ everywhere after the magic.
Bytes fake_appimage(char fill, std::size_t size) {
    Bytes bytes(size, static_cast<std::uint8_t>(fill));
    std::memcpy(bytes.data(), "\x7F" "ELF", 4);
    return bytes;
}

mode_t mode_of(const fs::path& path) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0 ? s.st_mode : 0;
}

// Every path under dir, relative to it, with "/" after directories (not after links to them).
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const bool directory = fs::is_directory(it->symlink_status());
        out.push_back(it->path().lexically_relative(dir).string() + (directory ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out.empty() ? "(nothing)" : out;
}

class InstallFaults : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/install-fault-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        fs::create_directories(base_ / "app");
        fs::create_directories(base_ / "work");
        app_ = base_ / "app" / "Tavori.AppImage";
        ::unsetenv("TAVORI_FAULT_POINT");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    std::vector<std::string> work() const { return {(base_ / "work").string()}; }

    // Runs the installation in a child with TAVORI_FAULT_POINT set; the child's wait status.
    int install_in_child(const std::string& fault, const Bytes& package) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TAVORI_FAULT_POINT", fault.c_str(), 1);
            Status done = install_appimage(package, app_.string(), work());
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return status;
    }

    fs::path base_;
    fs::path app_;
};

// A package larger than one write, so that "half the bytes" is a real state of the file.
const Bytes kOld = fake_appimage('o', 1 << 20);
const Bytes kNew = fake_appimage('n', (1 << 20) + 12345);
constexpr mode_t kMode = 0751;

TEST_F(InstallFaults, EachPointLeavesOneWholeProgramAndTheNextInstallationClearsUp) {
    enum Holds { Old, New };
    const struct {
        const char* point;
        Holds killed;  // what the install path holds after a kill there
        Holds failed;  // ... and after a failure there
    } points[] = {
        {"after-backup", Old, Old},
        {"during-write", Old, Old},
        {"before-rename", Old, Old},
        {"after-rename", New, New},
        {"during-cleanup", New, New},
    };
    for (const auto& p : points) {
        for (bool kill : {true, false}) {
            const std::string fault = kill ? std::string(p.point) : "fail:" + std::string(p.point);
            SCOPED_TRACE(fault);
            write_bytes(app_, kOld, kMode);

            int status = install_in_child(fault, kNew);
            if (kill) {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            } else {
                // Clearing up is not the installation's business: it succeeds even when that fails.
                const bool succeeds = std::string(p.point) == "during-cleanup";
                ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
                EXPECT_EQ(WEXITSTATUS(status), succeeds ? 0 : 1);
            }
            const Holds expected = kill ? p.killed : p.failed;
            EXPECT_EQ(read_bytes(app_), expected == New ? kNew : kOld);
            EXPECT_EQ(mode_of(app_) & 07777, kMode);
            EXPECT_TRUE(S_ISREG(mode_of(app_)));
            std::vector<std::string> apps = tree(base_ / "app");
            EXPECT_EQ(apps, std::vector<std::string>{"Tavori.AppImage"});
            // What an interrupted attempt leaves behind, for the record.
            std::cout << "[ leftover ] " << fault << ": " << joined(tree(base_ / "work")) << "\n";

            // The next installation (no fault) removes it and installs.
            const Bytes next = fake_appimage(kill ? 'k' : 'f', 4096);
            Status done = install_appimage(next, app_.string(), work());
            ASSERT_TRUE(done) << done.error().text;
            EXPECT_EQ(read_bytes(app_), next);
            EXPECT_EQ(mode_of(app_) & 07777, kMode);
            EXPECT_TRUE(tree(base_ / "work").empty()) << joined(tree(base_ / "work"));
        }
    }
}

TEST_F(InstallFaults, WithoutAFaultTheChildInstallsAndLeavesNothing) {
    write_bytes(app_, kOld, kMode);
    int status = install_in_child("no-such-point", kNew);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(read_bytes(app_), kNew);
    EXPECT_TRUE(tree(base_ / "work").empty());
}

// The program clears them at start as well, without waiting for the next update.
TEST_F(InstallFaults, TheSweepAtStartClearsWhatAKilledAttemptLeft) {
    write_bytes(app_, kOld, kMode);
    int status = install_in_child("during-write", kNew);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_FALSE(tree(base_ / "work").empty());
    remove_leftover_attempts(work());
    EXPECT_TRUE(tree(base_ / "work").empty()) << joined(tree(base_ / "work"));
    EXPECT_EQ(read_bytes(app_), kOld);
}

// The work directories in `dir` (names only).
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The one name in `after` that is not in `before`.
std::string added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> out;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(out));
    EXPECT_EQ(out.size(), 1u) << joined(out);
    return out.empty() ? std::string() : out.front();
}

// Only directories of killed attempts go: one that a running attempt holds locked stays, and so does
// anything that is not an attempt's directory by name, kind, owner or the mark an attempt puts in
// first. A user's folders named like ours, with files inside, are never taken for one.
TEST_F(InstallFaults, LeftoversInUseOrNotOursStay) {
    write_bytes(app_, kOld, kMode);
    const fs::path work_dir = base_ / "work";
    fs::create_directories(work_dir / "tavori-update-backup" / "old");
    write_bytes(work_dir / "tavori-update-backup" / "Tavori-1.3.AppImage", kOld, 0755);
    write_bytes(work_dir / "tavori-update-backup" / "old" / "notes.txt", kOld, 0600);
    fs::create_directories(work_dir / "tavori-update-Kil123");
    write_bytes(work_dir / "tavori-update-Kil123" / "current_app.AppImage", kOld, 0700);
    fs::create_directories(work_dir / "tavori-update-longer-name");
    fs::create_directories(work_dir / "other-Abc123");
    write_bytes(work_dir / "tavori-update-File12", kOld, 0600);
    fs::create_directories(base_ / "elsewhere");
    write_bytes(base_ / "elsewhere" / "precious", kOld, 0600);
    fs::create_symlink(base_ / "elsewhere", work_dir / "tavori-update-Link12");
    const std::vector<std::string> users = tree(work_dir);

    // An attempt killed half-way, and one still running (stopped, holding its directory's lock).
    std::vector<std::string> before = names_in(work_dir);
    int status = install_in_child("during-write", kNew);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const fs::path killed = work_dir / added(before, names_in(work_dir));
    before = names_in(work_dir);
    pid_t running_pid = ::fork();
    if (running_pid == 0) {
        ::setenv("TAVORI_FAULT_POINT", "stop:after-backup", 1);
        ::_exit(install_appimage(kNew, app_.string(), work()) ? 0 : 1);
    }
    ASSERT_EQ(::waitpid(running_pid, &status, WUNTRACED), running_pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    const fs::path running = work_dir / added(before, names_in(work_dir));
    const std::vector<std::string> running_tree = tree(running);

    Status done = install_appimage(kNew, app_.string(), work());
    ::kill(running_pid, SIGKILL);
    ::waitpid(running_pid, &status, 0);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(tree(running), running_tree);
    std::vector<std::string> left = tree(work_dir);
    std::erase_if(left, [&](const std::string& path) { return path.starts_with(running.filename().string()); });
    EXPECT_EQ(left, users);
    EXPECT_EQ(read_bytes(base_ / "elsewhere" / "precious"), kOld);

    // Once the running attempt has ended without clearing up (killed: the kernel drops its lock), its
    // directory goes with the next installation, and the user's folders still stay.
    done = install_appimage(kOld, app_.string(), work());
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_FALSE(fs::exists(running));
    EXPECT_EQ(tree(work_dir), users);
    EXPECT_EQ(read_bytes(work_dir / "tavori-update-backup" / "old" / "notes.txt"), kOld);
}

}  // namespace
