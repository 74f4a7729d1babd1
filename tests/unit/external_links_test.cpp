/*
 * Checks what a program started to open a link gets to see, and which links may be opened at all.
 * opener_environment takes our environment and returns the one for the opener: if APPDIR names a
 * mounted AppImage, the variables pointing into the image are removed and path lists lose their
 * entries inside it. Without a usable APPDIR the environment is returned as it came. The scheme
 * test is separate and works on the bare scheme name.
 */
#include "external_links.h"

#include <gtest/gtest.h>

using namespace tavori;

namespace {

// The variables an AppImage runtime points into its mounted image, as the opener must not see them.
const char* const kImageVariables[] = {
    "LD_LIBRARY_PATH", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES", "GSETTINGS_SCHEMA_DIR", "GTK_DATA_PREFIX", "GTK_EXE_PREFIX",
    "GTK_PATH", "GTK_IM_MODULE_FILE", "GTK_THEME",
};

}  // namespace

// Traced for the first case: PATH holds an image entry, /usr/bin, an empty entry and /bin, and
// comes out as /usr/bin:/bin. Empty entries go because a shell reads them as the current
// directory. A list that is not valid UTF-8 is passed on whole, image entries included.
TEST(OpenerEnvironment, InsideAnImageDropsTheImagesSettingsAndPathEntries) {
    const struct {
        const char* label;
        Environment ours;
        Environment want;
    } cases[] = {
        {"image entries and empty entries leave PATH",
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/tmp/.mount_a1/usr/bin:/usr/bin::/bin"},
          {"LD_LIBRARY_PATH", "/tmp/.mount_a1/usr/lib"}, {"HOME", "/home/u"}},
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/usr/bin:/bin"}, {"HOME", "/home/u"}}},
        {"a plain text prefix is enough to drop an entry",
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/tmp/.mount_a1x/bin:/usr/bin"}},
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/usr/bin"}}},
        {"every entry inside: PATH stays, empty",
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/tmp/.mount_a1/usr/bin:/tmp/.mount_a1/bin"}},
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", ""}}},
        {"an unset XDG_DATA_DIRS stays unset",
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/usr/bin"}},
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/usr/bin"}}},
        {"XDG_DATA_DIRS is filtered in order",
         {{"APPDIR", "/tmp/.mount_a1"},
          {"XDG_DATA_DIRS", "/usr/local/share:/tmp/.mount_a1/usr/share::/usr/share"}},
         {{"APPDIR", "/tmp/.mount_a1"}, {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}}},
        {"a path list that is not text is inherited",
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/tmp/.mount_a1/bin:/opt/\xff:/bin"}},
         {{"APPDIR", "/tmp/.mount_a1"}, {"PATH", "/tmp/.mount_a1/bin:/opt/\xff:/bin"}}},
        {"no APPDIR: unchanged",
         {{"PATH", "/tmp/.mount_a1/usr/bin:/usr/bin::/bin"}, {"LD_LIBRARY_PATH", "/opt/lib"},
          {"GTK_THEME", "Adwaita:dark"}},
         {{"PATH", "/tmp/.mount_a1/usr/bin:/usr/bin::/bin"}, {"LD_LIBRARY_PATH", "/opt/lib"},
          {"GTK_THEME", "Adwaita:dark"}}},
        {"APPDIR that is not text: unchanged",
         {{"APPDIR", "/tmp/.mount_\xfe"}, {"PATH", "/tmp/.mount_\xfe/bin:/usr/bin"}, {"LD_LIBRARY_PATH", "/x"}},
         {{"APPDIR", "/tmp/.mount_\xfe"}, {"PATH", "/tmp/.mount_\xfe/bin:/usr/bin"}, {"LD_LIBRARY_PATH", "/x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Whole environments are compared, so a variable added or lost by mistake fails as well as
        // a wrong value.
        EXPECT_EQ(opener_environment(c.ours), c.want);
    }
}

// APPDIR itself stays in the result, and LANG shows that unrelated variables do too.
TEST(OpenerEnvironment, AllElevenImageVariablesGo) {
    Environment ours{{"APPDIR", "/tmp/.mount_a1"}, {"LANG", "C.UTF-8"}};
    // The value lies inside the image, but the names are what count: GTK_THEME goes as well,
    // though it usually holds a theme name and not a path.
    for (const char* name : kImageVariables) ours[name] = "/tmp/.mount_a1/somewhere";
    const Environment want{{"APPDIR", "/tmp/.mount_a1"}, {"LANG", "C.UTF-8"}};
    EXPECT_EQ(opener_environment(ours), want);
}

TEST(OpenerEnvironment, OnlyWebAndMailLinksAreOpened) {
    for (const char* scheme : {"http", "https", "mailto"}) EXPECT_TRUE(is_openable_scheme(scheme)) << scheme;
    // The list of allowed schemes is closed: anything not named above is refused, including the
    // program's own name and an empty scheme.
    for (const char* scheme : {"data", "file", "javascript", "ftp", "blob", "about", "tavori", ""})
        EXPECT_FALSE(is_openable_scheme(scheme)) << scheme;
}
