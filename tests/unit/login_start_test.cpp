/*
 * Checks the login entry in two layers: the text it consists of, and the calls that put it on
 * disk, remove it and report it. The LoginEntry tests compare returned strings and touch no files,
 * while the LoginStartFiles tests work under a temporary HOME that the fixture creates before the
 * test body and deletes after it. The exact bytes are spelled out once, in the first test; the
 * file tests then compare the disk with login_entry_text.
 */
#include "login_start.h"

#include "environment_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

// A file that can't be opened yields an empty string, so a missing entry shows up as a text
// mismatch.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh HOME per test; the previous value comes back afterwards.
class LoginStartFiles : public HomeEnvironment {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tavori-login-XXXXXX";
        home_ = mkdtemp(pattern);
        set_variable("HOME", home_.string());
    }
    void TearDown() override { fs::remove_all(home_); }
    fs::path entry() const { return home_ / ".config/autostart/Tavori.desktop"; }

    fs::path home_;
    LoginStart settings_{"Tavori", "/opt/tavori/tavori", {}};
};

}  // namespace

TEST(LoginEntry, IsTheEightLinesWithoutAFinalLineBreak) {
    // With no arguments the Exec line still ends in the space that follows the path.
    EXPECT_EQ(login_entry_text({"Tavori", "/home/ana/Apps/Tavori.AppImage", {}}),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Tavori\n"
              "Comment=Tavori startup script\n"
              "Exec=/home/ana/Apps/Tavori.AppImage \n"
              "StartupNotify=false\n"
              "Terminal=false");
    EXPECT_NE(login_entry_text({"Tavori", "/usr/bin/tavori", {"--hidden", "-v"}}).find("\nExec=/usr/bin/tavori --hidden -v\n"),
              std::string::npos);
}

TEST(LoginEntry, ProgramPathIsQuotedOnlyWhenTheExecKeyWouldMisreadIt) {
    // Two escapes apply in turn. For /a/$HOME/t, quoting gives "/a/\$HOME/t", then the key-file
    // rule doubles the backslash to "/a/\\$HOME/t". A single backslash in the path therefore ends
    // up as four.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/tavori", "/usr/bin/tavori"},
        {"/opt/Tavori-1.4.0_x86-64.AppImage", "/opt/Tavori-1.4.0_x86-64.AppImage"},  // - _ . are plain
        {"/home/ana/Tavöri/tavori", "/home/ana/Tavöri/tavori"},                     // non-ASCII is plain
        {"/home/ana/My Apps/tavori", "\"/home/ana/My Apps/tavori\""},
        {"/a/\"b\"/t", R"("/a/\\"b\\"/t")"},
        {"/a/$HOME/t", R"("/a/\\$HOME/t")"},
        {"/a/`id`/t", R"("/a/\\`id\\`/t")"},
        {"/a\\b/t", R"("/a\\\\b/t")"},   // a backslash: quoting escape, then key-file escape
        {"/a/100%/t", "\"/a/100%%/t\""},  // a bare % would start a field code
        {"/a/x;y/t", "\"/a/x;y/t\""},
        {"/a/it's/t", "\"/a/it's/t\""},
        {"/a/b\nc/t", R"("/a/b\nc/t")"},  // a key file holds no raw line break
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(exec_program_text(c.path), c.exec);
        // The leading line break and the trailing space and line break pin the whole Exec value,
        // so a partial match can't pass.
        EXPECT_NE(login_entry_text({"Tavori", c.path, {}}).find("\nExec=" + std::string(c.exec) + " \n"),
                  std::string::npos);
    }
}

TEST(LoginEntry, ProgramPathPrefersAValidAppImagePath) {
    EXPECT_EQ(login_program_path(std::string("/home/ana/Tavori.AppImage"), "/tmp/.mount_x/usr/bin/tavori"),
              "/home/ana/Tavori.AppImage");
    EXPECT_EQ(login_program_path(std::nullopt, "/usr/bin/tavori"), "/usr/bin/tavori");
    // The byte 0xff never occurs in UTF-8, so this AppImage path is passed over for the second
    // argument.
    EXPECT_EQ(login_program_path(std::string("/home/\xff.AppImage"), "/usr/bin/tavori"), "/usr/bin/tavori");
    // A lone 0xe9 is an incomplete UTF-8 sequence and comes back as U+FFFD, the bytes ef bf bd.
    EXPECT_EQ(login_program_path(std::nullopt, "/opt/t\xe9/tavori"), "/opt/t\xef\xbf\xbd/tavori");
}

TEST_F(LoginStartFiles, EnableWritesTheEntryAndDisableRemovesIt) {
    ASSERT_FALSE(fs::exists(home_ / ".config"));
    // A missing entry is a successful answer of false, not an error.
    ASSERT_TRUE(login_start_enabled(settings_).ok());
    EXPECT_FALSE(*login_start_enabled(settings_));

    ASSERT_TRUE(enable_login_start(settings_).ok());  // creates the missing directories
    EXPECT_EQ(read_file(entry()), login_entry_text(settings_));
    EXPECT_TRUE(*login_start_enabled(settings_));
    ASSERT_TRUE(enable_login_start(settings_).ok());  // again: same bytes, no error
    EXPECT_EQ(read_file(entry()), login_entry_text(settings_));

    ASSERT_TRUE(disable_login_start(settings_).ok());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(disable_login_start(settings_).ok());  // already gone
    EXPECT_FALSE(*login_start_enabled(settings_));
}

TEST_F(LoginStartFiles, EntryFollowsLinksAndIgnoresXdgConfigHome) {
    set_variable("XDG_CONFIG_HOME", (home_ / "elsewhere").string());
    ASSERT_TRUE(enable_login_start(settings_).ok());
    set_variable("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_TRUE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(home_ / "elsewhere"));

    fs::remove(entry());
    fs::create_symlink(home_ / "missing.desktop", entry());  // a dangling link is no entry
    EXPECT_FALSE(*login_start_enabled(settings_));
    // The temporary stream closes at the end of this statement, so the link's target exists before
    // the next check. Its content is no desktop entry, which shows that existence alone counts.
    std::ofstream(home_ / "missing.desktop") << "x";
    EXPECT_TRUE(*login_start_enabled(settings_));
}

TEST_F(LoginStartFiles, ToggleTicksWhatIsOnDisk) {
    EXPECT_TRUE(toggle_open_at_login(settings_));
    EXPECT_TRUE(fs::exists(entry()));
    EXPECT_FALSE(toggle_open_at_login(settings_));
    EXPECT_FALSE(fs::exists(entry()));

    // The entry cannot be written: the tick stays off, and nothing was thrown or printed.
    fs::remove_all(home_ / ".config/autostart");
    // A plain file in the directory's place makes the write fail whatever the user's permissions
    // are.
    std::ofstream(home_ / ".config/autostart") << "not a directory";
    EXPECT_FALSE(enable_login_start(settings_).ok());
    EXPECT_FALSE(toggle_open_at_login(settings_));
}

