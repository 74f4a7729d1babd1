/*
 * Checks how lookup_asset finds a page for a request path, first in the embedded table and then in
 * a small one where each step of the search has its own answer. It also checks the text of the
 * embedded index page and the format of the embedded icons.
 */
#include "assets.h"
#include "embedded.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace tavori;

// Paths are keys in a table and not files, so "/../etc/passwd" is just a key that isn't there and
// gets the index page.
TEST(Assets, EveryLocalPathFallsBackToTheIndexPage) {
    const AssetTable& assets = embedded_assets();
    for (const char* path : {"/index.html", "/index", "/", "", "/anything/else", "/index.html/x", "/../etc/passwd"}) {
        SCOPED_TRACE(path);
        auto asset = lookup_asset(assets, path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->media_type, "text/html");
        EXPECT_EQ(asset->bytes, assets.at("/index.html").bytes);
    }
}

// "/guide" misses as it stands and as "/guide.html", then matches "/guide/index.html". With a
// slash at the end none of these match, so "/guide/" gets the root page.
TEST(Assets, LookupTriesThePathThenHtmlThenIndexThenTheRoot) {
    const AssetTable assets = {
        {"/index.html", {"root", "text/html"}},
        {"/help.html", {"help", "text/html"}},
        {"/guide/index.html", {"guide", "text/html"}},
        {"/logo.png", {"png", "image/png"}},
    };
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/logo.png", "png"}, {"/help", "help"}, {"/help.html", "help"},
        {"/guide", "guide"}, {"/guide/", "root"}, {"/missing", "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto asset = lookup_asset(assets, c.path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->bytes, c.want);
    }
    EXPECT_FALSE(lookup_asset(AssetTable{}, "/index.html").has_value());
    // The last step needs "/index.html" in the table; without it a miss has no value.
    EXPECT_FALSE(lookup_asset(AssetTable{{"/help.html", {"help", "text/html"}}}, "/missing").has_value());
}

TEST(Assets, TheNoServicePageSaysSo) {
    auto page = lookup_asset(embedded_assets(), "/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->bytes.find("<p>This copy of Tavori was built without a home server address (TAVORI_URL).</p>"),
              std::string_view::npos);
    EXPECT_NE(page->bytes.find("<title>Tavori</title>"), std::string_view::npos);
    EXPECT_EQ(page->bytes.find("<script"), std::string_view::npos);
}

TEST(Embedded, IconsAreTheSizesTheDesktopExpects) {
    // The window and tray icon: 32 × 32 pixels of 8-bit RGBA, as raw bytes.
    EXPECT_EQ(embedded::icon_rgba_32().size(), 32u * 32u * 4u);
    // The app-menu icon: a PNG of 256 × 256, 8-bit RGBA (colour type 6), read from its header.
    const std::string_view png = embedded::icon_png_256();
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // Having more than 33 bytes keeps every index below in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG numbers have their highest byte first, so 256 is 0, 0, 1, 0. The cast to uint8_t comes
    // first because char may be signed, and a byte from 0x80 up would otherwise spread its sign
    // over the higher bits.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type: RGBA
}
