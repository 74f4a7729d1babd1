#include "page_zoom.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

using namespace tavori;

namespace {

TEST(PageZoom, StepsThroughTheLevelsAndStopsAtTheEnds) {
    double level = kDefaultZoom;
    std::vector<double> up;
    // Each result is fed back in as the next level. Eight steps climb from the default to 3.0, and
    // the last two stay there.
    for (int i = 0; i < 10; ++i) up.push_back(level = next_zoom(level, ZoomStep::in));
    EXPECT_EQ(up, (std::vector<double>{1.1, 1.2, 1.33, 1.5, 1.7, 2.0, 2.4, 3.0, 3.0, 3.0}));
    level = kDefaultZoom;
    std::vector<double> down;
    for (int i = 0; i < 7; ++i) down.push_back(level = next_zoom(level, ZoomStep::out));
    EXPECT_EQ(down, (std::vector<double>{0.9, 0.8, 0.67, 0.5, 0.3, 0.3, 0.3}));
    EXPECT_EQ(next_zoom(2.4, ZoomStep::reset), 1.0);
}

TEST(PageZoom, ALevelBetweenStepsMovesToTheNearerEndOfItsGap) {
    EXPECT_EQ(next_zoom(1.25, ZoomStep::in), 1.33);
    EXPECT_EQ(next_zoom(1.25, ZoomStep::out), 1.2);
    // A step read back from the file with rounding is still that step.
    EXPECT_EQ(next_zoom(1.3300000001, ZoomStep::in), 1.5);
    EXPECT_EQ(next_zoom(0.6699999999, ZoomStep::out), 0.5);
}

TEST(PageZoom, KeysThatZoom) {
    struct Case {
        const char* key;
        std::optional<ZoomStep> step;
    };
    for (const Case& c : {Case{"plus", ZoomStep::in}, Case{"equal", ZoomStep::in}, Case{"kp_add", ZoomStep::in},
                          Case{"minus", ZoomStep::out}, Case{"kp_subtract", ZoomStep::out},
                          Case{"0", ZoomStep::reset}, Case{"kp_0", ZoomStep::reset}, Case{"q", std::nullopt},
                          Case{"1", std::nullopt}, Case{"", std::nullopt}})
        EXPECT_EQ(zoom_step_for_key(c.key), c.step) << c.key;
}

TEST(PageZoom, SettingsFileSitsBesideTheWindowState) {
    EXPECT_EQ(settings_file_beside("/home/u/.config/app/.window-state.json"), "/home/u/.config/app/.settings.json");
}

TEST(PageZoom, SettingsRoundTrip) {
    Settings settings;
    settings.zoom = 1.33;
    const std::string text = serialize_settings(settings);
    EXPECT_EQ(text, "{\n  \"zoom\": 1.33\n}");
    auto parsed = parse_settings(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->zoom, 1.33);
}

TEST(PageZoom, ABadZoomIsTheDefaultAndABadFileAnError) {
    // These are all JSON objects, so parsing succeeds even where zoom is missing, null, a string
    // or out of range, and the default takes its place.
    for (const char* text : {R"({})", R"({"zoom": "2"})", R"({"zoom": 0.1})", R"({"zoom": 9})", R"({"zoom": null})",
                             R"({"zoom": -1, "other": true})"}) {
        auto parsed = parse_settings(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->zoom, kDefaultZoom) << text;
    }
    for (const char* text : {"", "[1.5]", "null", "1.5", "{\"zoom\": 1.5"}) EXPECT_FALSE(parse_settings(text)) << text;
    // The upper end itself is allowed, and a whole number in the file is read as a double.
    auto ends = parse_settings(R"({"zoom": 3})");
    ASSERT_TRUE(ends);
    EXPECT_EQ(ends->zoom, 3.0);
}

// A smooth scroll's delta is whatever the event says; the steps it makes stay within the range.
TEST(PageZoom, ScrollStepsAreBoundedWhateverTheDelta) {
    constexpr int most = static_cast<int>(std::size(kZoomLevels)) - 1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double kept, delta;
        int steps;
        double left;
    };
    const Case cases[] = {
        {0, 1, 1, 0},        {0, -1, -1, 0},        {0, 0.4, 0, 0.4},      {0.4, 0.4, 0, 0.8},
        {0.8, 0.4, 1, 0.2},  {-0.5, -0.75, -1, -0.25}, {0.5, -0.75, 0, -0.25}, {0, 3, 3, 0},
        {0, 1e300, most, 0}, {0, -1e300, -most, 0}, {0.5, 1e9, most, 0},   {0, 13.5, 13, 0.5},
        {0, 14.5, most, 0},  {0.25, nan, 0, 0.25},  {0.25, inf, 0, 0.25},  {0.25, -inf, 0, 0.25},
        {nan, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const ScrollSteps s = zoom_scroll_steps(c.kept, c.delta);
        EXPECT_EQ(s.steps, c.steps) << c.kept << " + " << c.delta;
        EXPECT_NEAR(s.kept, c.left, 1e-9) << c.kept << " + " << c.delta;
    }
}

}  // namespace
