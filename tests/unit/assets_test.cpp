#include "assets.h"

#include <gtest/gtest.h>

using namespace tavori;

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
