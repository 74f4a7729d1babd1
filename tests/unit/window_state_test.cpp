/*
 * Pins down how window sizes, places and flags are remembered between runs: the JSON text and its
 * path, the choice of a monitor, and the cache that turns window events into records. A
 * SavedWindow is the common currency. It is serialised and parsed under a label, held by
 * WindowStateCache, changed by moved, resized and started_filling or by a WindowSnapshot, and read
 * back through own_place. The rule behind most cache cases is that x and y follow the window,
 * while prev_x and prev_y hold its normal place once it fills the screen. Event times are passed
 * in as plain numbers, so the tests need no clock and no real window.
 */
#include "window_state.h"

#include "file_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace tavori;

namespace {

// This is compared as whole text, so field order, two-space indentation and the absence of a final
// line break all count. It must change together with main_record().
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

// The record behind kMainRecord. decorated and fullscreen are left at their defaults, which the
// text shows as true and false, so a changed default breaks the comparison too.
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

// A normal window of that size at that place, nothing else remembered.
SavedWindow normal_window(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y) {
    // prev_x and prev_y stay at their default of 0, so a test can tell when a move has filled
    // them.
    SavedWindow s;
    s.width = width;
    s.height = height;
    s.x = x;
    s.y = y;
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

// The second label contains quotes, so this covers escaping of keys as well as the comma between
// records.
TEST(WindowStateFile, SeveralLabelsAreSeparatedAfterTheClosingBrace) {
    SavedWindow other;
    other.width = 4294967295u;  // the full range of each type survives
    // The literal 2147483648 does not fit a 32-bit int, so the lowest value is reached by a
    // subtraction that stays within int.
    other.x = -2147483647 - 1;
    other.y = 2147483647;
    other.decorated = false;
    other.fullscreen = true;
    const WindowStates states{{"main", SavedWindow{}}, {"quick \"add\"", other}};
    const std::string text = serialize_window_states(states);
    // The comma belongs on the line of the closing brace, and the next label starts its own line
    // with its quotes escaped.
    EXPECT_NE(text.find("\n  },\n  \"quick \\\"add\\\"\": {\n    \"width\": 4294967295,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"x\": -2147483648,"), std::string::npos);
    auto parsed = parse_window_states(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, states);
}

// The file on disk, byte for byte, for the states a window can be left in: maximised left of and
// above the first monitor, hidden, full screen without decorations, every field at the ends of its
// range, and labels that need escaping or are not text.
TEST(WindowStateFile, TheWrittenFileHoldsExactlyTheseBytes) {
    SavedWindow left_maximised = main_record();
    // x and y sit at the opposite ends of the range from prev_x and prev_y, so a writer that mixed
    // up the pairs would produce different bytes.
    SavedWindow extremes;
    extremes.width = 4294967295u;
    extremes.height = 0;
    extremes.x = -2147483647 - 1;
    extremes.y = 2147483647;
    extremes.prev_x = 2147483647;
    extremes.prev_y = -2147483647 - 1;
    extremes.maximized = false;
    extremes.visible = false;
    extremes.decorated = false;
    extremes.fullscreen = true;
    const struct {
        const char* why;
        WindowStates states;
        std::string bytes;
    } cases[] = {
        {"nothing remembered", {}, "{}"},
        {"one maximised window left of and above the first monitor", {{"main", left_maximised}}, kMainRecord},
        {"labels in byte order, escaped, invalid UTF-8 replaced",
         {{"quick \"add\"\\\n\t\x01 \xc3\xa9 \xff", extremes}, {"main", SavedWindow{}}},
         "{\n"
         "  \"main\": {\n"
         "    \"width\": 0,\n"
         "    \"height\": 0,\n"
         "    \"x\": 0,\n"
         "    \"y\": 0,\n"
         "    \"prev_x\": 0,\n"
         "    \"prev_y\": 0,\n"
         "    \"maximized\": false,\n"
         "    \"visible\": true,\n"
         "    \"decorated\": true,\n"
         "    \"fullscreen\": false\n"
         "  },\n"
         "  \"quick \\\"add\\\"\\\\\\n\\t\\u0001 \xc3\xa9 \xef\xbf\xbd\": {\n"
         "    \"width\": 4294967295,\n"
         "    \"height\": 0,\n"
         "    \"x\": -2147483648,\n"
         "    \"y\": 2147483647,\n"
         "    \"prev_x\": 2147483647,\n"
         "    \"prev_y\": -2147483648,\n"
         "    \"maximized\": false,\n"
         "    \"visible\": false,\n"
         "    \"decorated\": false,\n"
         "    \"fullscreen\": true\n"
         "  }\n"
         "}"},
    };
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/tavori-window-state-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The application's directory does not exist before the first case, so write_if_changed
        // has to create it to succeed.
        const auto file = dir / "org.tavori.planner.desktopapp" / ".window-state.json";
        // Without this, a case would start from the previous case's file, and the write would
        // depend on how the two texts compare. Removing a file that is not there is no error.
        std::filesystem::remove(file);
        ASSERT_TRUE(write_if_changed(file, serialize_window_states(c.states)));
        std::ifstream in(file, std::ios::binary);
        // Reads to the end of the file, so extra bytes such as a final line break would fail the
        // comparison.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
    }
    std::filesystem::remove_all(dir);
}

TEST(WindowStateFile, AnythingButAnObjectOfCompleteRecordsIsRejectedAsAWhole) {
    // Nine of the ten fields, with no closing brace. A case completes the record by appending
    // fullscreen, leaves it short by closing it at once, or appends fullscreen with a wrong type.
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
        // One bad record discards the good ones beside it: in the case with "a" and "b", the
        // complete "a" is not returned either.
        EXPECT_FALSE(parse_window_states(c.json));
    }
}

TEST(WindowStateFile, AcceptsAnEmptyObjectAndFieldsItDoesNotKnow) {
    // An empty object is a successful parse with no records, which differs from the empty result
    // that malformed text gives.
    auto empty = parse_window_states("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(serialize_window_states({}), "{}");

    // The known fields come in reverse order and "opacity" is unknown, so fields must be looked up
    // by name and extra ones passed over.
    auto extra = parse_window_states(R"({"main": {"fullscreen": true, "decorated": false, "visible": true,
        "maximized": false, "prev_y": 6, "prev_x": 5, "y": 4, "x": 3, "height": 2, "width": 1, "opacity": 0.5}})");
    ASSERT_TRUE(extra);
    // The values follow the member order of SavedWindow: width, height, x, y, prev_x, prev_y, then
    // maximized, visible, decorated, fullscreen.
    const SavedWindow want{1, 2, 3, 4, 5, 6, false, true, false, true};
    EXPECT_EQ(extra->at("main"), want);  // field order in the file does not matter
}

// An absolute XDG_CONFIG_HOME wins, otherwise .config under HOME is used, and with neither there
// is no path at all. In the last case a relative first value and an empty home leave nothing to
// build on.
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
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->string(), *c.want);
        }
    }
}

TEST(WindowPlacement, APositionIsUsedOnlyWhenAMonitorHoldsACorner) {
    // Two 1920×1080 monitors side by side, the second one at half height and twice the scale.
    const std::vector<MonitorRect> monitors{{0, 0, 1920, 1080}, {1920, 540, 3840, 2160}};
    // want is an index into monitors. Left and top edges belong to a monitor, right and bottom
    // edges do not: x = 1920 is already past the first one, while 240 + 300 = 540 lands on the
    // second one's top edge and counts. For the bottom-right case, -790 + 800 and -590 + 600 give
    // the corner (10, 10), inside the first. In the last case 2147483000 + 4294967295 is
    // 6442450295, which fits no 32-bit type.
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
    // With no monitors there is no match, even for a default record at (0, 0).
    EXPECT_EQ(monitor_holding_a_corner(SavedWindow{}, {}), std::nullopt);
}

// A record equal to the default reads the same as a missing label, so remembered() does not tell
// the two apart.
TEST(WindowStateCache, DefaultRecordMeansNothingRemembered) {
    WindowStateCache cache({{"main", SavedWindow{}}, {"other", main_record()}});
    EXPECT_EQ(cache.remembered("main"), std::nullopt);
    EXPECT_EQ(cache.remembered("missing"), std::nullopt);
    EXPECT_EQ(cache.remembered("other"), main_record());
    cache.insert_if_missing("other");  // keeps what is there
    cache.insert_if_missing("new");
    // The callback may change the records, and update_all returns them. An empty callback turns it
    // into a plain read, which shows that "new" is stored although it holds only defaults.
    auto all = cache.update_all([](const std::string&, SavedWindow&) {});
    EXPECT_EQ(all.at("other"), main_record());
    EXPECT_EQ(all.at("new"), SavedWindow{});
}

TEST(WindowStateCache, MovesKeepThePlaceBeforeAndSizesOnlyCountWhenTheWindowIsNormal) {
    WindowStateCache cache({{"main", normal_window(800, 600, 10, 20)}});
    // Reads the current record through update_all, since remembered() would hide one that equals
    // the default.
    auto saved = [&] { return cache.update_all([](const std::string&, SavedWindow&) {}).at("main"); };
    using Place = std::array<std::int64_t, 4>;  // x, y, prev_x, prev_y
    auto place = [&] { auto s = saved(); return Place{s.x, s.y, s.prev_x, s.prev_y}; };
    auto size = [&] { auto s = saved(); return std::make_pair(s.width, s.height); };

    // The last argument is the event's time. The steps here are 10000 apart so that none is close
    // enough to another to be taken back as part of filling the screen.
    cache.moved("main", 100, 200, false, false, 10000);
    // The old place (10, 20) shifts into prev_x and prev_y. The parentheses around Place keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(place(), (Place{100, 200, 10, 20}));
    cache.moved("main", 300, 400, /*minimized=*/true, false, 20000);
    EXPECT_EQ(place(), (Place{100, 200, 10, 20}));

    // Only this first resize counts. The next comes from a maximised window and the third from a
    // minimised one, so 900 by 700 remains.
    cache.resized("main", 900, 700, false, false, 30000);
    cache.resized("main", 1920, 1080, false, /*maximized=*/true, 40000);
    cache.resized("main", 1, 1, /*minimized=*/true, false, 50000);
    EXPECT_EQ(size(), std::make_pair(900u, 700u));

    // Maximising: the window manager moves it into the corner, sometimes in more than one step.
    cache.moved("main", -1, -1, false, true, 60000);
    // The first step saved (100, 200) as the previous place. This second one must change only x
    // and y, or (-1, -1) would replace the window's own place.
    cache.moved("main", 0, 0, false, true, 70000);
    EXPECT_EQ(place(), (Place{0, 0, 100, 200}));
    // Back to normal: its own place again, and the corner before it.
    cache.moved("main", 100, 200, false, false, 80000);
    // A move in the normal state shifts again, so the corner (0, 0) becomes the previous place.
    EXPECT_EQ(place(), (Place{100, 200, 0, 0}));
}

TEST(WindowStateCache, FullScreenKeepsTheOwnPlaceAndSizeAsMaximisingDoes) {
    WindowStateCache cache({{"main", normal_window(800, 600, 10, 20)}});
    cache.moved("main", 0, 0, false, /*filling=*/true, 90000);
    cache.resized("main", 1920, 1080, false, /*filling=*/true, 100000);
    cache.moved("main", 0, -1, false, true, 110000);
    // own_place looks at prev_x and prev_y only for a record marked maximized or fullscreen, so
    // the callback sets the flag before the result is read.
    SavedWindow s = cache.update_all([](const std::string&, SavedWindow& saved) { saved.fullscreen = true; }).at("main");
    EXPECT_EQ(own_place(s), std::make_pair(10, 20));
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(800u, 600u));
}

// The window manager's steps toward filling the screen can be read before its word that the window
// fills it: they are taken back when that word comes soon after, and a user's change is not.
TEST(WindowStateCache, StepsReadJustBeforeTheWindowFillsTheScreenAreNotItsOwnSizeOrPlace) {
    // One event to replay at time at. a and b are x and y for Move, width and height for Resize,
    // and unused for Fills, which stands for a call to started_filling.
    struct Step {
        enum { Move, Resize, Fills } kind;
        std::int64_t at;
        std::int32_t a = 0, b = 0;
        bool filling = false;
    };
    // own is what must be left as the window's normal place and size. Each case starts from 960 by
    // 620 at (260, 140).
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::array<std::int64_t, 4> own;  // prev_x, prev_y, width, height
    };
    // The limit for taking steps back lies between the times used here: a resize at 1000 is undone
    // by the word at 1490, but a move at 1000 survives the word at 1501. Steps in quick succession
    // are undone together, so the drag at 1000, 1016 and 1032 returns to (260, 140) and not to
    // (340, 180). In the last case the resize at 1000 is long settled when the move at 3000 is
    // undone, so 700 by 500 stays.
    const Case cases[] = {
        {"moved to the corner, then the word, then moved again",
         {{Step::Move, 1000, -1, -20}, {Step::Fills, 1010}, {Step::Move, 1020, 0, 0, true}},
         {260, 140, 960, 620}},
        {"moved to the corner, then moved again after the word",
         {{Step::Move, 1000, -1, -20}, {Step::Move, 1030, 0, 0, true}, {Step::Fills, 1040}},
         {260, 140, 960, 620}},
        {"resized to the screen and moved, then the word",
         {{Step::Resize, 1000, 1920, 1080}, {Step::Move, 1005, 0, 0}, {Step::Fills, 1490}},
         {260, 140, 960, 620}},
        {"the word first: nothing to take back",
         {{Step::Fills, 1000}, {Step::Move, 1010, 0, 0, true}},
         {260, 140, 960, 620}},
        {"the user's move, then maximised later",
         {{Step::Move, 1000, 400, 300}, {Step::Fills, 1501}, {Step::Move, 1510, 0, 0, true}},
         {400, 300, 960, 620}},
        {"a drag, then the window manager's step and its word: the place before the drag",
         {{Step::Move, 1000, 300, 160}, {Step::Move, 1016, 340, 180}, {Step::Move, 1032, 0, 0},
          {Step::Fills, 1040}},
         {260, 140, 960, 620}},
        {"the user's resize, then the window manager's move and its word",
         {{Step::Resize, 1000, 700, 500}, {Step::Move, 3000, -1, -20}, {Step::Fills, 3010},
          {Step::Move, 3020, 0, 0, true}},
         {260, 140, 700, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so no pending step or time carries over from the one before.
        WindowStateCache cache({{"main", normal_window(960, 620, 260, 140)}});
        for (const auto& step : c.steps) {
            if (step.kind == Step::Move) cache.moved("main", step.a, step.b, false, step.filling, step.at);
            // A step stores its pair as signed because places can be negative. Sizes are unsigned,
            // hence the casts.
            if (step.kind == Step::Resize)
                cache.resized("main", std::uint32_t(step.a), std::uint32_t(step.b), false, step.filling, step.at);
            if (step.kind == Step::Fills) cache.started_filling("main", step.at);
        }
        // Marks the record as filling the screen so that own_place reports prev_x and prev_y.
        SavedWindow s = cache.update_all([](const std::string&, SavedWindow& saved) { saved.fullscreen = true; }).at("main");
        EXPECT_EQ((std::array<std::int64_t, 4>{own_place(s).first, own_place(s).second, s.width, s.height}), c.own);
    }
}

// The three records differ only in their flags, so the flags alone decide between x, y and prev_x,
// prev_y. Either maximized or fullscreen is enough.
TEST(WindowPlacement, AWindowThatFilledTheScreenGoesBackToItsOwnPlace) {
    const SavedWindow normal{800, 600, 10, 20, 1, 2, false, true, true, false};
    const SavedWindow maximised{800, 600, 10, 20, 1, 2, true, true, true, false};
    const SavedWindow full{800, 600, 10, 20, 1, 2, false, true, true, true};
    EXPECT_EQ(own_place(normal), std::make_pair(10, 20));
    EXPECT_EQ(own_place(maximised), std::make_pair(1, 2));
    EXPECT_EQ(own_place(full), std::make_pair(1, 2));
}

// A restored window begins life maximised, so the first filling move the cache sees does not mean
// it has just left its normal place. Treating it that way would put the corner (0, 0) over the
// remembered (100, -5).
TEST(WindowStateCache, ARememberedMaximisedWindowKeepsItsOwnPlaceWhenMappedInTheCorner) {
    SavedWindow maximised = main_record();  // at its corner, its own place in prev_x/prev_y
    maximised.x = 0;
    maximised.y = 0;
    WindowStateCache cache({{"main", maximised}});
    // Mapping shifts the window slightly, from (0, 0) to (0, 24). Only the current place may
    // follow.
    cache.moved("main", 0, 24, false, true, 120000);
    auto saved = cache.update_all([](const std::string&, SavedWindow&) {}).at("main");
    EXPECT_EQ(saved.prev_x, 100);
    EXPECT_EQ(saved.prev_y, -5);
    EXPECT_EQ(saved.y, 24);
}

// Covers the direct reading of a window, as opposed to its events. Unlike moved(), it does not
// shift the old place: prev_x and prev_y stay 1 and 2 in each case.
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
    // The flags not set here keep their defaults, which describe a decorated window with a known
    // position that is not minimised, maximised or full screen.
    WindowSnapshot normal;
    normal.visible = true;
    normal.width = 1000;
    normal.height = 700;
    normal.x = 50;
    normal.y = 60;

    // Each case changes the normal snapshot in one respect, except hidden, which also sets
    // maximized to show that the flag is ignored while the window is not visible. If either
    // dimension is zero, both remembered ones stay: a width of 0 keeps 800 by 600 although the
    // height 700 is usable. With an unknown position the snapshot's (0, 0) must not replace (10,
    // 20).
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
        // update_from_window changes its argument in place, so each case works on its own copy.
        SavedWindow s = before;
        update_from_window(s, c.now);
        EXPECT_EQ(s, c.want);
    }
}
