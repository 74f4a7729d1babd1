/*
 * Runs install_app_menu against a throwaway home directory and checks what it leaves on disk: an
 * icon, a desktop entry and a command link. It returns its failures as lines of text, so an empty
 * list means that nothing went wrong. The entry is skipped when the icon fails, while the link is
 * attempted even then. The plain tests check the building blocks on literal paths: quoting, entry
 * text, choice of directory and path comparison. The fixture tests cover first and repeated runs,
 * files that belong to the user, and blocked paths.
 */
#include "app_menu.h"

#include "base_directories.h"
#include "file_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

// A fresh home directory per test, removed afterwards.
class AppMenu : public ::testing::Test {
protected:
    // Two random draws go into the name, so that tests running at the same time don't share a
    // home.
    void SetUp() override {
        std::random_device r;
        home = fs::temp_directory_path() / ("tavori-app-menu-" + std::to_string(r()) + std::to_string(r()));
        fs::create_directories(home);
    }
    // Full permissions come first, because a directory without write permission would keep its
    // contents from being removed. The error_code overloads report a failure in ec instead of
    // throwing out of the teardown.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(home, fs::perms::all, ec);
        fs::remove_all(home, ec);
    }

    // Leaving out xdg puts the data directory at .local/share below the home, which is where
    // data(), entry() and icon() look. A test that passes xdg has to build its own paths.
    AppMenuInputs inputs(std::string appimage, std::optional<std::string> xdg = std::nullopt) const {
        return {std::move(appimage), home.string(), std::move(xdg)};
    }
    fs::path data() const { return home / ".local/share"; }
    fs::path entry() const { return data() / "applications/Tavori.desktop"; }
    fs::path icon() const { return data() / "icons/hicolor/256x256/apps/tavori.png"; }
    fs::path link() const { return home / ".local/bin/tavori"; }

    fs::path home;
};

// A file that can't be opened reads as an empty string, so a comparison with non-empty content
// also proves that the file exists.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 112 bytes: 8 of PNG signature, 100 zeros and 4 letters. The explicit length and the zeros
// matter, as code that treats the icon as a C string would stop after the eighth byte.
const std::string kIcon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0') + "icon";

// Every file and link below a directory, with its modification time (of the link itself).
std::map<std::string, std::int64_t> tree(const fs::path& root) {
    // Directories are listed too, though not the root itself. A file that is created and removed
    // again therefore still shows, through the changed time of the directory it was in.
    std::map<std::string, std::int64_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // stat would follow the command link to an AppImage that need not exist, and fail; lstat
        // reads the link itself.
        lstat(e.path().c_str(), &st);
        out[e.path().string()] = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return out;
}

}  // namespace

// Two layers of escaping apply. Exec quoting puts a backslash before a double quote, dollar sign,
// backtick or backslash, and the string value then doubles each backslash: one backslash in the
// path becomes two, then four. A line break needs the second layer only, so it ends up with a
// single backslash. Percent signs are doubled because a single one starts a field code.
TEST(QuoteExecArgument, QuotesAndEscapesForTheStringValue) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/opt/Tavori.AppImage", R"("/opt/Tavori.AppImage")"},
        {"/home/me/My Apps/Tavori.AppImage", R"("/home/me/My Apps/Tavori.AppImage")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$HOME", R"("/a\\$HOME")"},
        {"/a`id`", R"("/a\\`id\\`")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/x%u", R"("/100%%/x%%u")"},
        {"/caf\xc3\xa9/\xe2\x9c\x93", "\"/caf\xc3\xa9/\xe2\x9c\x93\""},  // valid UTF-8 stays
        {"/bad\xff" "byte", "\"/bad\xef\xbf\xbd" "byte\""},         // U+FFFD
        {"'single' ;&|<>*?#~=", R"("'single' ;&|<>*?#~=")"},
        {"/line\nbreak\ttab\r", R"("/line\nbreak\ttab\r")"},  // a raw line break would end the entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(quote_exec_argument(c.path), c.want);
    }
}

TEST(DesktopEntry, IsTenLinesWithTheQuotedPath) {
    // The whole text is compared, so the order of the keys and the final line break count as well.
    // The Icon value is the icon file's name without its directory and extension, so the two must
    // change together.
    EXPECT_EQ(desktop_entry_text("/home/me/Apps dir/Tavori.AppImage"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tavori\n"
              "Comment=Your day, from first light.\n"
              "Exec=\"/home/me/Apps dir/Tavori.AppImage\"\n"
              "Icon=tavori\n"
              "StartupWMClass=tavori\n"
              "Categories=Office;\n"
              "Terminal=false\n"
              "X-Tavori-AppImage=true\n");
}

// A relative value would depend on the directory the program was started in, so it is treated like
// an unset one. The entry and the icon follow the same choice.
TEST(DataDirectory, OnlyAnAbsoluteXdgDataHomeCounts) {
    const struct {
        std::optional<std::string> xdg;
        const char* want;
    } cases[] = {
        {std::nullopt, "/home/u/.local/share"},
        {"", "/home/u/.local/share"},
        {"data", "/home/u/.local/share"},
        {"./data", "/home/u/.local/share"},
        {"/xdg/data", "/xdg/data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        EXPECT_EQ(user_data_directory(c.xdg, "/home/u"), c.want);
        auto paths = app_menu_paths(c.xdg, "/home/u");
        EXPECT_EQ(paths.desktop_entry, fs::path(c.want) / "applications/Tavori.desktop");
        EXPECT_EQ(paths.icon, fs::path(c.want) / "icons/hicolor/256x256/apps/tavori.png");
        EXPECT_EQ(paths.command_link, "/home/u/.local/bin/tavori");  // never moved by XDG_DATA_HOME
    }
}

// Empty and "." components are dropped, so "/opt//T.AppImage" and "/opt/./T.AppImage" both compare
// as opt, T.AppImage. A leading slash still counts, and so does letter case.
TEST(SamePath, ComparesComponents) {
    const struct {
        const char* a;
        const char* b;
        bool want;
    } cases[] = {
        {"/opt/T.AppImage", "/opt/T.AppImage", true},
        {"/opt//T.AppImage", "/opt/T.AppImage", true},
        {"//opt/T.AppImage/", "/opt/T.AppImage", true},
        {"/opt/./T.AppImage", "/opt/T.AppImage", true},
        {"/opt/x/../T.AppImage", "/opt/T.AppImage", false},  // x may be a link: not the same path
        {"opt/T.AppImage", "/opt/T.AppImage", false},
        {"/opt/T.AppImage", "/opt/t.AppImage", false},
        {"/opt/T", "/opt/T/T", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(same_path(c.a, c.b), c.want);
    }
}

TEST_F(AppMenu, FirstRunWritesIconEntryAndLink) {
    // The modes checked below depend on the umask: 0666 without 022 is 0644, and 0777 without 022
    // is 0755. The umask belongs to the whole process, so it is put back right after the call.
    const auto mask = umask(022);
    EXPECT_TRUE(install_app_menu(inputs("/opt/My Apps/Tavori.AppImage"), kIcon).empty());
    umask(mask);
    EXPECT_EQ(read(icon()), kIcon);
    EXPECT_EQ(read(entry()), desktop_entry_text("/opt/My Apps/Tavori.AppImage"));
    EXPECT_TRUE(fs::is_symlink(link()));
    EXPECT_EQ(fs::read_symlink(link()), "/opt/My Apps/Tavori.AppImage");  // exactly as given, unquoted
    EXPECT_EQ(fs::status(entry()).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(entry().parent_path()).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(link().parent_path()).permissions(), fs::perms(0755));
}

TEST_F(AppMenu, AnAbsoluteXdgDataHomeTakesIconAndEntryButNotTheLink) {
    const auto xdg = home / "xdg-data";
    EXPECT_TRUE(install_app_menu(inputs("/opt/T.AppImage", xdg.string()), kIcon).empty());
    EXPECT_EQ(read(xdg / "applications/Tavori.desktop"), desktop_entry_text("/opt/T.AppImage"));
    EXPECT_EQ(read(xdg / "icons/hicolor/256x256/apps/tavori.png"), kIcon);
    EXPECT_TRUE(fs::is_symlink(link()));
    // The check is on .local/share and not on .local, which exists by now because the link lives
    // in .local/bin.
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(AppMenu, ASecondRunFromTheSamePathWritesNothing) {
    ASSERT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    const auto before = tree(home);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // so that a rewrite would show
    // The same AppImage through a doubled separator is the same link.
    EXPECT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    EXPECT_EQ(tree(home), before);
    // The link step is called by itself, since the entry carries the path in its text. It has to
    // succeed without making the link again, and the old spelling of the target stays.
    EXPECT_EQ(link_command(link(), "/opt//T.AppImage").ok(), true);
    EXPECT_EQ(tree(home), before);
    EXPECT_EQ(fs::read_symlink(link()), "/opt/T.AppImage");
}

TEST_F(AppMenu, ANewPathChangesTheEntryAndTheLinkButNotTheIcon) {
    ASSERT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    const auto before = tree(home);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(install_app_menu(inputs("/home/me/Downloads/T 2.AppImage"), kIcon).empty());
    const auto after = tree(home);
    // at() throws when the path is missing, so a vanished icon fails the test instead of comparing
    // as equal.
    EXPECT_EQ(after.at(icon().string()), before.at(icon().string()));
    EXPECT_NE(after.at(entry().string()), before.at(entry().string()));
    // The line breaks on both sides make this match the whole Exec line. The space in the path is
    // covered by the quotes here, while the link below holds the bare path.
    EXPECT_NE(read(entry()).find("\nExec=\"/home/me/Downloads/T 2.AppImage\"\n"), std::string::npos);
    EXPECT_EQ(fs::read_symlink(link()), "/home/me/Downloads/T 2.AppImage");
}

TEST_F(AppMenu, DeletedFilesAreWrittenAgain) {
    ASSERT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    fs::remove(icon());
    fs::remove(entry());
    fs::remove(link());
    // remove takes a directory only when it is empty, so this also shows that the link was the
    // only thing in .local/bin.
    fs::remove(link().parent_path());  // .local/bin missing: made again
    EXPECT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    EXPECT_EQ(read(icon()), kIcon);
    EXPECT_EQ(read(entry()), desktop_entry_text("/opt/T.AppImage"));
    EXPECT_EQ(fs::read_symlink(link()), "/opt/T.AppImage");
}

TEST_F(AppMenu, TheUsersOwnCommandIsLeftAlone) {
    fs::create_directories(link().parent_path());
    {
        // The temporary stream closes at the end of the statement, so the script is on disk before
        // the install looks at it.
        std::ofstream(link()) << "#!/bin/sh\necho mine\n";
    }
    // Keeping the user's command counts as success: no message is returned.
    EXPECT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    EXPECT_FALSE(fs::is_symlink(link()));
    EXPECT_EQ(read(link()), "#!/bin/sh\necho mine\n");

    fs::remove(link());
    fs::create_directory(link());
    // Something inside shows that the directory was not removed and made again.
    fs::create_directory(link() / "inside");
    EXPECT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    EXPECT_TRUE(fs::is_directory(link()));
    EXPECT_TRUE(fs::is_directory(link() / "inside"));
}

// What counts is that a link is there, not whether its target exists. A check that follows links
// would find nothing at this path, and creating the new link would then fail because the name is
// taken.
TEST_F(AppMenu, ADanglingLinkToAnotherAppImageIsReplaced) {
    fs::create_directories(link().parent_path());
    fs::create_symlink("/gone/Old.AppImage", link());
    EXPECT_TRUE(install_app_menu(inputs("/opt/T.AppImage"), kIcon).empty());
    EXPECT_EQ(fs::read_symlink(link()), "/opt/T.AppImage");
}

TEST_F(AppMenu, AnEntryThatCantBeWrittenGivesOneLineAndTheLinkIsStillMade) {
    // A file where the applications directory should be: the write fails even for root.
    fs::create_directories(data());
    std::ofstream(data() / "applications") << "not a directory";
    auto messages = install_app_menu(inputs("/opt/T.AppImage"), kIcon);
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(messages[0].rfind("Couldn't add Tavori to the app menu: ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[0].back(), '\n');
    EXPECT_NE(messages[0].find("applications"), std::string::npos) << messages[0];
    // The icon is in place although the entry failed, as it is written first.
    EXPECT_EQ(read(icon()), kIcon);
    EXPECT_EQ(fs::read_symlink(link()), "/opt/T.AppImage");
}

TEST_F(AppMenu, WithoutTheIconTheEntryIsNotAttempted) {
    fs::create_directories(data());
    std::ofstream(data() / "icons") << "not a directory";
    auto messages = install_app_menu(inputs("/opt/T.AppImage"), kIcon);
    // One line covers both the icon and the entry that was skipped because of it.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Couldn't add Tavori to the app menu: ", 0), 0u) << messages[0];
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(fs::read_symlink(link()), "/opt/T.AppImage");
}

TEST_F(AppMenu, ALinkThatCantBeMadeGivesItsOwnLine) {
    std::ofstream(home / ".local") << "not a directory";
    auto messages = install_app_menu(inputs("/opt/T.AppImage"), kIcon);
    // The order is fixed: the app menu's line first, then the command's.
    ASSERT_EQ(messages.size(), 2u);  // .local is needed for the data directory as well
    EXPECT_EQ(messages[0].rfind("Couldn't add Tavori to the app menu: ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("Couldn't add the tavori command: ", 0), 0u) << messages[1];
    EXPECT_EQ(messages[1].back(), '\n');
}

TEST_F(AppMenu, WithoutAnAppImageOrAHomeNothingIsTouched) {
    EXPECT_TRUE(install_app_menu({std::nullopt, home.string(), std::nullopt}, kIcon).empty());
    // An absolute XDG data directory is not enough without a home. It lies below the test's home
    // here, so that anything written to it would show in the check that follows.
    EXPECT_TRUE(install_app_menu({"/opt/T.AppImage", std::nullopt, (home / "xdg").string()}, kIcon).empty());
    EXPECT_TRUE(fs::is_empty(home));
}

// The result has two levels: whether the call succeeded, and inside it whether the file was
// written. Missing parent directories, here a/b, are made on the way.
TEST_F(AppMenu, WriteIfChangedComparesBytes) {
    const auto path = home / "a/b/file";
    auto first = write_if_changed(path, std::string("one\0two", 7));
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    auto same = write_if_changed(path, std::string("one\0two", 7));
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    // The new content equals the old up to its zero byte, so a comparison that stopped there would
    // wrongly find no change.
    auto shorter = write_if_changed(path, "one");  // truncated, not overwritten in place
    ASSERT_TRUE(shorter);
    EXPECT_TRUE(*shorter);
    EXPECT_EQ(read(path), "one");
    // A missing file is not the same as an empty one: writing nothing still creates it and reports
    // a change.
    auto empty = write_if_changed(home / "empty", "");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(*empty);
    EXPECT_TRUE(fs::exists(home / "empty"));
}

TEST_F(AppMenu, ADirectoryWhereTheEntryGoesIsAFailureNotACrash) {
    fs::create_directories(entry());
    auto messages = install_app_menu(inputs("/opt/T.AppImage"), kIcon);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Couldn't add Tavori to the app menu: ", 0), 0u) << messages[0];
    EXPECT_TRUE(fs::is_directory(entry()));
    // A directory and a missing file both read as no content, which differs from the empty content
    // of an empty file.
    EXPECT_EQ(read_file(entry(), 1 << 20), std::nullopt);
    EXPECT_EQ(read_file(home / "missing", 1 << 20), std::nullopt);
    EXPECT_EQ(fs::read_symlink(link()), "/opt/T.AppImage");
}
