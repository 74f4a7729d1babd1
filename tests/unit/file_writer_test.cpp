#include "file_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

class FileWriter : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device r;
        dir = fs::temp_directory_path() / ("tavori-file-writer-" + std::to_string(r()) + std::to_string(r()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Every name in the directory: a temporary file left behind would show here.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t permission_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// The file is replaced, never rewritten in place: a reader that opened the old one (here a second
// name for it) still sees the old bytes whole, and no temporary file stays behind.
TEST_F(FileWriter, AFileIsReplacedInOneStep) {
    const auto path = dir / "state.json";
    ASSERT_TRUE(write_file(path, "old bytes, rather long"));
    ASSERT_EQ(::link(path.c_str(), (dir / "reader").c_str()), 0);

    ASSERT_TRUE(write_file(path, "new"));
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(read(dir / "reader"), "old bytes, rather long");
    EXPECT_EQ(names(), (std::vector<std::string>{"reader", "state.json"}));

    auto changed = write_if_changed(path, "newer");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(read(path), "newer");
    EXPECT_EQ(read(dir / "reader"), "old bytes, rather long");
}

TEST_F(FileWriter, ANewFileGetsTheUmasksBitsAndAnOldOneKeepsItsOwn) {
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_file(dir / "new", "x"));
    EXPECT_EQ(permission_bits(dir / "new"), 0644u);
    ::umask(old_mask);

    ASSERT_TRUE(write_file(dir / "private", "x"));
    fs::permissions(dir / "private", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file(dir / "private", "y"));
    EXPECT_EQ(read(dir / "private"), "y");
    EXPECT_EQ(permission_bits(dir / "private"), 0600u);
}

TEST_F(FileWriter, UnchangedBytesLeaveTheFileAlone) {
    const auto path = dir / "a/b/entry";
    auto first = write_if_changed(path, "same");
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto again = write_if_changed(path, "same");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// A home kept elsewhere through links stays linked: the link's target gets the bytes.
TEST_F(FileWriter, ALinkToAFileKeepsPointingAtIt) {
    fs::create_directories(dir / "dotfiles");
    std::ofstream(dir / "dotfiles/entry") << "old";
    fs::create_symlink(dir / "dotfiles/entry", dir / "entry");
    ASSERT_TRUE(write_file(dir / "entry", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "entry"));
    EXPECT_EQ(read(dir / "dotfiles/entry"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"dotfiles", "entry"}));
}

// Pipes and devices are never written through: the name gets a regular file of its own.
TEST_F(FileWriter, APipeOrALinkToADeviceIsReplacedByAFile) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto wrote = write_if_changed(dir / "pipe", "bytes");  // would wait for a reader if it opened the pipe
    ASSERT_TRUE(wrote);
    EXPECT_TRUE(*wrote);
    EXPECT_TRUE(fs::is_regular_file(dir / "pipe"));
    EXPECT_EQ(read(dir / "pipe"), "bytes");

    fs::create_symlink("/dev/null", dir / "device");
    ASSERT_TRUE(write_file(dir / "device", "bytes"));
    EXPECT_FALSE(fs::is_symlink(dir / "device"));
    EXPECT_EQ(read(dir / "device"), "bytes");
}

TEST_F(FileWriter, AFailedWriteLeavesNothingBehind) {
    fs::create_directories(dir / "entry");  // a directory where the file goes
    EXPECT_FALSE(write_file(dir / "entry", "bytes"));
    EXPECT_FALSE(write_file(dir / "missing/entry", "bytes"));
    EXPECT_EQ(names(), (std::vector<std::string>{"entry"}));
}

TEST_F(FileWriter, ReadingTakesOnlyRegularFilesWithinTheBound) {
    std::ofstream(dir / "file") << "12345";
    EXPECT_EQ(read_file(dir / "file", 5), "12345");
    EXPECT_EQ(read_file(dir / "file", 4), std::nullopt);
    std::ofstream(dir / "empty");
    EXPECT_EQ(read_file(dir / "empty", 0), "");

    // None of these may wait or run on: a pipe without a writer, an endless device behind a link.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_file(dir / "pipe", 1 << 20), std::nullopt);
    fs::create_symlink("/dev/zero", dir / "zero");
    EXPECT_EQ(read_file(dir / "zero", 1 << 20), std::nullopt);
    EXPECT_EQ(read_file(dir, 1 << 20), std::nullopt);
    EXPECT_EQ(read_file(dir / "missing", 1 << 20), std::nullopt);
}

TEST_F(FileWriter, ALinkIsReplacedInOneStep) {
    ASSERT_TRUE(replace_with_symlink(dir / "command", "/opt/One.AppImage"));
    EXPECT_EQ(fs::read_symlink(dir / "command"), "/opt/One.AppImage");
    ASSERT_TRUE(replace_with_symlink(dir / "command", "/opt/Two.AppImage"));
    EXPECT_EQ(fs::read_symlink(dir / "command"), "/opt/Two.AppImage");
    EXPECT_EQ(names(), (std::vector<std::string>{"command"}));
    EXPECT_FALSE(replace_with_symlink(dir / "missing/command", "/opt/Two.AppImage"));
}

}  // namespace

// A kept answer that another user could have written is not believed: its owner, its mode and what
// the path is decide, and the mode is that of the file itself, never of a link's target.
TEST_F(FileWriter, APrivateFileIsReadOnlyWhenNoOneElseCanHaveWrittenIt) {
    const uid_t me = ::geteuid();
    const fs::path file = dir / "private";
    ASSERT_TRUE(write_private_file(file, "kept\n"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_private_file(file, 100, me), "kept\n");
    EXPECT_EQ(read_private_file(file, 100, me + 1), std::nullopt);  // another user's
    EXPECT_EQ(read_private_file(file, 3, me), std::nullopt);        // larger than the bound
    for (mode_t mode : {0620, 0602, 0666}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        EXPECT_EQ(read_private_file(file, 100, me), std::nullopt);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);  // readable by others is no harm
    EXPECT_EQ(read_private_file(file, 100, me), "kept\n");
    fs::create_symlink(file, dir / "link");
    EXPECT_EQ(read_private_file(dir / "link", 100, me), std::nullopt);
    EXPECT_EQ(read_private_file(dir, 100, me), std::nullopt);
    EXPECT_EQ(read_private_file(dir / "missing", 100, me), std::nullopt);
}

TEST_F(FileWriter, APrivateFileReplacesWhatWasThereAndMakesItsFoldersPrivate) {
    const fs::path file = dir / "a" / "b" / "private";
    ASSERT_TRUE(write_private_file(file, "one\n"));
    fs::create_symlink(dir / "elsewhere", dir / "a" / "b" / "link");
    ASSERT_TRUE(write_private_file(dir / "a" / "b" / "link", "two\n"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));  // the link itself was replaced
    EXPECT_EQ(read_private_file(dir / "a" / "b" / "link", 100, ::geteuid()), "two\n");
    ASSERT_TRUE(write_private_file(file, "three\n"));
    EXPECT_EQ(read_private_file(file, 100, ::geteuid()), "three\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "a" / "b")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link", "private"}));
}
