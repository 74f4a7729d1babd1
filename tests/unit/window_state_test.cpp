#include "window_state.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

using namespace tavori;

namespace {

const char* kMainRecord = R"({
  "main": {
    "width": 1240,
    "height": 820,
    "x": -1920,
    "y": 37,
    "prev_x": 100,
    "prev_y": -5,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  }
})";

SavedWindow main_record() {
    SavedWindow s;
    s.width = 1240;
    s.height = 820;
    s.x = -1920;
    s.y = 37;
    s.prev_x = 100;
    s.prev_y = -5;
    s.maximized = true;
    s.visible = false;
    return s;
}

}  // namespace

TEST(WindowStateFile, IsWrittenByteForByteAndReadBack) {
    const WindowStates states{{"main", main_record()}};
    EXPECT_EQ(serialize_window_states(states), kMainRecord);  // no line break at the end
    auto parsed = parse_window_states(kMainRecord);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, states);
}

TEST(WindowStateFile, SeveralLabelsAreSeparatedAfterTheClosingBrace) {
    SavedWindow other;
    other.width = 4294967295u;  // the full range of each type survives
    other.x = -2147483647 - 1;
    other.y = 2147483647;
    other.decorated = false;
    other.fullscreen = true;
    const WindowStates states{{"main", SavedWindow{}}, {"quick \"add\"", other}};
    const std::string text = serialize_window_states(states);
    EXPECT_NE(text.find("\n  },\n  \"quick \\\"add\\\"\": {\n    \"width\": 4294967295,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"x\": -2147483648,"), std::string::npos);
    auto parsed = parse_window_states(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, states);
}

TEST(WindowStateFile, AnythingButAnObjectOfCompleteRecordsIsRejectedAsAWhole) {
    const std::string full = R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, )"
                             R"("maximized": false, "visible": true, "decorated": true)";
    const struct {
        const char* why;
        std::string json;
    } cases[] = {
        {"null", "null"},
        {"array", "[]"},
        {"array of records", "[{" + full + R"(, "fullscreen": false}])"},
        {"number", "3"},
        {"empty file", ""},
        {"cut short", "{\"main\": {" + full},
        {"no fullscreen", "{\"main\": {" + full + "}}"},
        {"one good record, one short", "{\"a\": {" + full + R"(, "fullscreen": false}, "b": {)" + full + "}}"},
        {"record is null", R"({"main": null})"},
        {"bool as number", "{\"main\": {" + full + R"(, "fullscreen": 0}})"},
        {"bool as string", "{\"main\": {" + full + R"(, "fullscreen": "false"}})"},
        {"negative width", R"({"main": {"width": -1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, )"
                           R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
        {"width beyond 32 bits", R"({"main": {"width": 4294967296, "height": 2, "x": 3, "y": 4, "prev_x": 5, )"
                                 R"("prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
        {"x beyond 32 bits", R"({"main": {"width": 1, "height": 2, "x": 2147483648, "y": 4, "prev_x": 5, )"
                             R"("prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
        {"fraction", R"({"main": {"width": 1.5, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, )"
                     R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
        {"number as string", R"({"main": {"width": "1", "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, )"
                             R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
        {"trailing garbage", "{} {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parse_window_states(c.json));
    }
}

TEST(WindowStateFile, AcceptsAnEmptyObjectAndFieldsItDoesNotKnow) {
    auto empty = parse_window_states("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(serialize_window_states({}), "{}");

    auto extra = parse_window_states(R"({"main": {"fullscreen": true, "decorated": false, "visible": true,
        "maximized": false, "prev_y": 6, "prev_x": 5, "y": 4, "x": 3, "height": 2, "width": 1, "opacity": 0.5}})");
    ASSERT_TRUE(extra);
    const SavedWindow want{1, 2, 3, 4, 5, 6, false, true, false, true};
    EXPECT_EQ(extra->at("main"), want);  // field order in the file does not matter
}

TEST(WindowStateFile, LivesInTheApplicationsConfigurationDirectory) {
    const std::string id = "org.tavori.planner.desktopapp";
    const struct {
        std::optional<std::string> xdg_config_home, home;
        std::optional<std::string> want;
    } cases[] = {
        {std::nullopt, "/home/u", "/home/u/.config/" + id + "/.window-state.json"},
        {"/cfg", "/home/u", "/cfg/" + id + "/.window-state.json"},
        {"", "/home/u", "/home/u/.config/" + id + "/.window-state.json"},          // empty: unset
        {"cfg", "/home/u", "/home/u/.config/" + id + "/.window-state.json"},       // relative: ignored
        {"/cfg", std::nullopt, "/cfg/" + id + "/.window-state.json"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"relative", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg_config_home.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        auto got = window_state_file(c.xdg_config_home, c.home, id);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->string(), *c.want);
        }
    }
}

// The same home as the login entry's: an empty HOME does not put the file under the directory the
// program was started in.
TEST(WindowStateFile, AnEmptyHomeMeansTheAccountsHome) {
    const char* saved_home = std::getenv("HOME");
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    const std::string account = getpwuid(getuid())->pw_dir;
    unsetenv("XDG_CONFIG_HOME");
    for (const char* home : {"", static_cast<const char*>(nullptr)}) {
        if (home)
            setenv("HOME", home, 1);
        else
            unsetenv("HOME");
        auto file = window_state_file_here("org.tavori.planner.desktopapp");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->string(), account + "/.config/org.tavori.planner.desktopapp/.window-state.json");
    }
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(window_state_file_here("id")->string(), "/home/u/.config/id/.window-state.json");
    if (saved_home) setenv("HOME", saved_home, 1);
    if (saved_config) setenv("XDG_CONFIG_HOME", saved_config, 1);
}

TEST(WindowPlacement, APositionIsUsedOnlyWhenAMonitorHoldsACorner) {
    // Two 1920×1080 monitors side by side, the second one at half height and twice the scale.
    const std::vector<MonitorRect> monitors{{0, 0, 1920, 1080}, {1920, 540, 3840, 2160}};
    const struct {
        const char* why;
        std::int32_t x, y;
        std::uint32_t w, h;
        std::optional<std::size_t> want;
    } cases[] = {
        {"inside the first", 100, 100, 800, 600, 0},
        {"top-left corner on the edge", 0, 0, 10, 10, 0},
        {"only the bottom-right corner inside", -790, -590, 800, 600, 0},
        {"only the top-right corner inside", -790, 1000, 800, 600, 0},
        {"right edge is outside", 1920, 0, 10, 10, std::nullopt},  // above the second monitor
        {"bottom edge is outside", 0, 1080, 10, 10, std::nullopt},
        {"left of everything", -900, 100, 800, 600, std::nullopt},
        {"spanning both: the first in order wins", 1800, 600, 400, 300, 0},
        {"on the second", 3000, 1000, 800, 600, 1},
        {"bottom-left corner on the second's top edge", 2000, 240, 100, 300, 1},
        {"a window larger than every monitor, around them", -10, -10, 8000, 4000, std::nullopt},
        {"far away, no overflow", 2147483000, 2147483000, 4294967295u, 4294967295u, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SavedWindow s;
        s.x = c.x;
        s.y = c.y;
        s.width = c.w;
        s.height = c.h;
        EXPECT_EQ(monitor_holding_a_corner(s, monitors), c.want);
    }
    EXPECT_EQ(monitor_holding_a_corner(SavedWindow{}, {}), std::nullopt);
}

TEST(WindowStateCache, DefaultRecordMeansNothingRemembered) {
    WindowStateCache cache({{"main", SavedWindow{}}, {"other", main_record()}});
    EXPECT_EQ(cache.remembered("main"), std::nullopt);
    EXPECT_EQ(cache.remembered("missing"), std::nullopt);
    EXPECT_EQ(cache.remembered("other"), main_record());
    cache.insert_if_missing("other");  // keeps what is there
    cache.insert_if_missing("new");
    auto all = cache.update_all([](const std::string&, SavedWindow&) {});
    EXPECT_EQ(all.at("other"), main_record());
    EXPECT_EQ(all.at("new"), SavedWindow{});
}

TEST(WindowStateCache, MovesKeepThePlaceBeforeAndSizesOnlyCountWhenTheWindowIsNormal) {
    SavedWindow start;
    start.width = 800;
    start.height = 600;
    start.x = 10;
    start.y = 20;
    WindowStateCache cache({{"main", start}});
    auto saved = [&] { return cache.update_all([](const std::string&, SavedWindow&) {}).at("main"); };
    using Place = std::array<std::int64_t, 4>;  // x, y, prev_x, prev_y
    auto place = [&] { auto s = saved(); return Place{s.x, s.y, s.prev_x, s.prev_y}; };
    auto size = [&] { auto s = saved(); return std::make_pair(s.width, s.height); };

    cache.moved("main", 100, 200, false, false);
    EXPECT_EQ(place(), (Place{100, 200, 10, 20}));
    cache.moved("main", 300, 400, /*minimized=*/true, false);
    EXPECT_EQ(place(), (Place{100, 200, 10, 20}));

    cache.resized("main", 900, 700, false, false);
    cache.resized("main", 1920, 1080, false, /*maximized=*/true);
    cache.resized("main", 1, 1, /*minimized=*/true, false);
    EXPECT_EQ(size(), std::make_pair(900u, 700u));

    // Maximising: the window manager moves it into the corner, sometimes in more than one step.
    cache.moved("main", -1, -1, false, true);
    cache.moved("main", 0, 0, false, true);
    EXPECT_EQ(place(), (Place{0, 0, 100, 200}));
    // Back to normal: its own place again, and the corner before it.
    cache.moved("main", 100, 200, false, false);
    EXPECT_EQ(place(), (Place{100, 200, 0, 0}));
}

TEST(WindowStateCache, FullScreenKeepsTheOwnPlaceAndSizeAsMaximisingDoes) {
    SavedWindow start;
    start.width = 800;
    start.height = 600;
    start.x = 10;
    start.y = 20;
    WindowStateCache cache({{"main", start}});
    cache.moved("main", 0, 0, false, /*filling=*/true);
    cache.resized("main", 1920, 1080, false, /*filling=*/true);
    cache.moved("main", 0, -1, false, true);
    SavedWindow s = cache.update_all([](const std::string&, SavedWindow& saved) { saved.fullscreen = true; }).at("main");
    EXPECT_EQ(own_place(s), std::make_pair(10, 20));
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(800u, 600u));
}

TEST(WindowPlacement, AWindowThatFilledTheScreenGoesBackToItsOwnPlace) {
    const SavedWindow normal{800, 600, 10, 20, 1, 2, false, true, true, false};
    const SavedWindow maximised{800, 600, 10, 20, 1, 2, true, true, true, false};
    const SavedWindow full{800, 600, 10, 20, 1, 2, false, true, true, true};
    EXPECT_EQ(own_place(normal), std::make_pair(10, 20));
    EXPECT_EQ(own_place(maximised), std::make_pair(1, 2));
    EXPECT_EQ(own_place(full), std::make_pair(1, 2));
}

TEST(WindowStateCache, ARememberedMaximisedWindowKeepsItsOwnPlaceWhenMappedInTheCorner) {
    SavedWindow maximised = main_record();  // at its corner, its own place in prev_x/prev_y
    maximised.x = 0;
    maximised.y = 0;
    WindowStateCache cache({{"main", maximised}});
    cache.moved("main", 0, 24, false, true);
    auto saved = cache.update_all([](const std::string&, SavedWindow&) {}).at("main");
    EXPECT_EQ(saved.prev_x, 100);
    EXPECT_EQ(saved.prev_y, -5);
    EXPECT_EQ(saved.y, 24);
}

TEST(WindowSnapshot, UpdatesOnlyWhatTheWindowReallyShows) {
    const SavedWindow before = [] {
        SavedWindow s;
        s.width = 800;
        s.height = 600;
        s.x = 10;
        s.y = 20;
        s.prev_x = 1;
        s.prev_y = 2;
        return s;
    }();
    WindowSnapshot normal;
    normal.visible = true;
    normal.width = 1000;
    normal.height = 700;
    normal.x = 50;
    normal.y = 60;

    const struct {
        const char* why;
        WindowSnapshot now;
        SavedWindow want;
    } cases[] = {
        {"normal", normal, {1000, 700, 50, 60, 1, 2, false, true, true, false}},
        {"maximised: size and place stay", [&] { auto n = normal; n.maximized = true; return n; }(),
         {800, 600, 10, 20, 1, 2, true, true, true, false}},
        {"minimised: size and place stay", [&] { auto n = normal; n.minimized = true; return n; }(),
         {800, 600, 10, 20, 1, 2, false, true, true, false}},
        {"zero width: place only", [&] { auto n = normal; n.width = 0; return n; }(),
         {800, 600, 50, 60, 1, 2, false, true, true, false}},
        {"zero height: place only", [&] { auto n = normal; n.height = 0; return n; }(),
         {800, 600, 50, 60, 1, 2, false, true, true, false}},
        {"full screen: size and place stay", [&] { auto n = normal; n.fullscreen = true; return n; }(),
         {800, 600, 10, 20, 1, 2, false, true, true, true}},
        {"undecorated", [&] { auto n = normal; n.decorated = false; return n; }(),
         {1000, 700, 50, 60, 1, 2, false, true, false, false}},
        {"hidden: only visible changes", [&] { auto n = normal; n.visible = false; n.maximized = true; return n; }(),
         {800, 600, 10, 20, 1, 2, false, false, true, false}},
        {"place unknown (Wayland): the size only", [&] { auto n = normal; n.position_known = false; n.x = n.y = 0; return n; }(),
         {1000, 700, 10, 20, 1, 2, false, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SavedWindow s = before;
        update_from_window(s, c.now);
        EXPECT_EQ(s, c.want);
    }
}
