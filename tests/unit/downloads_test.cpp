/*
 * Checks the pure text rules behind saving a download: which file name is used, which folder it
 * goes to and what a failure notice says. A suggested name is first reduced to one plain path
 * component, then numbered if that name is taken. Whether a name is taken is asked through a
 * callback and the folder is read from user-dirs text passed in, so no test here touches the disk.
 */
#include "downloads.h"

#include <gtest/gtest.h>

#include <set>

using namespace tavori;

// Both kinds of slash separate, and only the last component counts; if nothing is left of it the
// name becomes "download". Leading dots and surrounding spaces go, so ".bashrc" turns into
// "bashrc". Each control byte and each byte that is not valid UTF-8 becomes one underscore: the
// three bytes ed a0 80 give three.
TEST(SafeDownloadName, StaysInsideTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.csv", "report.csv"},
        {"../../etc/passwd", "passwd"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"notes/", "download"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"...", "download"},
        {"   ", "download"},
        {".bashrc", "bashrc"},
        {"  plan .txt  ", "plan .txt"},
        {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
        {"\x1b[31mred.txt", "_[31mred.txt"},
        {"bad\xff\xfe.bin", "bad__.bin"},
        {"surrogate\xed\xa0\x80.txt", "surrogate___.txt"},  // shaped like UTF-8, yet not text
        {"overlong\xe0\x80\xae.txt", "overlong___.txt"},
        {"beyond\xf4\x90\x80\x80.txt", "beyond____.txt"},
        {"Übersicht – März.pdf", "Übersicht – März.pdf"},
    };
    for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
}

TEST(SafeDownloadName, LongNamesKeepTheirExtension) {
    std::string long_name = std::string(300, 'a') + ".csv";
    std::string safe = safe_download_name(long_name);
    // 304 bytes are cut to 255 by shortening the stem: 251 letters stay and ".csv" follows from
    // offset 251.
    EXPECT_EQ(safe.size(), 255u);
    EXPECT_EQ(safe.substr(251), ".csv");
    // A cut never splits a character.
    std::string wide;
    // Each of these letters is two bytes in UTF-8, 400 in all, so an odd length after the cut
    // would mean half a letter.
    for (int i = 0; i < 200; ++i) wide += "ä";
    std::string cut = safe_download_name(wide);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.size() % 2, 0u);
}

// The number goes before the extension, and .tar.gz counts as one extension while the ".2" in
// v1.2.zip stays in the stem. Without an extension the number goes last.
TEST(NumberedDownloadName, Table) {
    const std::tuple<std::string, int, std::string> cases[] = {
        {"report.csv", 1, "report (1).csv"},
        {"report.csv", 12, "report (12).csv"},
        {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"README", 2, "README (2)"},
        {"v1.2.zip", 1, "v1.2 (1).zip"},
        {"download", 1, "download (1)"},
    };
    for (const auto& [name, number, expected] : cases)
        EXPECT_EQ(numbered_download_name(name, number), expected) << name;
    // The name already has 255 bytes, so the four bytes of " (3)" only fit if the stem gives way.
    EXPECT_LE(numbered_download_name(std::string(251, 'a') + ".csv", 3).size(), 255u);
}

TEST(FreeDownloadName, TakesTheFirstFreeNumber) {
    std::set<std::string> existing{"report.csv", "report (1).csv", "report (3).csv"};
    auto taken = [&](const std::string& name) { return existing.count(name) > 0; };
    // Numbers are tried upwards from 1, so the gap at 2 is used although 3 exists.
    EXPECT_EQ(free_download_name("report.csv", taken), "report (2).csv");
    EXPECT_EQ(free_download_name("other.csv", taken), "other.csv");
    // A callback that always says taken must still come to an end, so the search is bounded and
    // gives nothing.
    EXPECT_EQ(free_download_name("x", [](const std::string&) { return true; }), std::nullopt);
}

// The value must be quoted, closed and absolute, or start with $HOME followed by a slash or the
// end; $HOMEWORK is not expanded. A trailing slash is dropped, escaped quotes are unescaped, and
// of two assignments the last one wins.
TEST(DownloadDirectory, FromUserDirs) {
    const std::string home = "/home/ada";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ada/Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n",
         "/home/ada/Hämtningar"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming/\"", "/srv/incoming"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/ada/My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},    // switched off
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},   // the same
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed", std::nullopt},
        {"XDG_DOWNLOAD_DIRX=\"/tmp\"", std::nullopt},
        {"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(download_directory_from_user_dirs(text, home), expected) << text;
}

TEST(DownloadNotification, FailedBody) {
    EXPECT_EQ(download_failed_body("report.csv", "the server answered 404"),
              "report.csv: the server answered 404");
    // Without a reason the colon goes too.
    EXPECT_EQ(download_failed_body("report.csv", ""), "report.csv");
}
