/*
 * Stores window records by label as JSON and keeps a cache of them current from window events.
 * Moves and resizes note what the record held before a run of quick changes; when the window then
 * turns out to fill the screen, that run is taken back, so the record keeps the size and place
 * from before it. The public cache methods take the mutex, while note_change and
 * take_back_recent_changes rely on their caller holding it. All times passed in must come from one
 * clock in milliseconds.
 */
#include "window_state.h"

#include "base_directories.h"
#include "environment.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <tuple>

namespace tavori {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <typename Int>
bool read_integer(const Json& record, const char* key, Int& out) {
    auto it = record.find(key);
    if (it == record.end()) return false;
    // Whole numbers only, and only those the field's type holds: 1.5, -1 for a size, or a
    // position beyond 32 bits are as wrong as a missing field.
    if (it->is_number_unsigned()) {
        // The unsigned case has to come first: the library's is_number_integer is also true for
        // unsigned numbers, and one above the signed 64-bit maximum would turn negative in the
        // branch below.
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
        out = static_cast<Int>(v);
        return true;
    }
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
            return false;
        out = static_cast<Int>(v);
        return true;
    }
    return false;
}

bool read_bool(const Json& record, const char* key, bool& out) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// All ten fields are required, and the first bad one ends the chain; the half-filled record is
// then dropped. Other keys are ignored.
std::optional<SavedWindow> read_record(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    SavedWindow s;
    bool ok = read_integer(record, "width", s.width) && read_integer(record, "height", s.height) &&
              read_integer(record, "x", s.x) && read_integer(record, "y", s.y) &&
              read_integer(record, "prev_x", s.prev_x) && read_integer(record, "prev_y", s.prev_y) &&
              read_bool(record, "maximized", s.maximized) && read_bool(record, "visible", s.visible) &&
              read_bool(record, "decorated", s.decorated) && read_bool(record, "fullscreen", s.fullscreen);
    if (!ok) return std::nullopt;
    return s;
}

}  // namespace

std::optional<std::filesystem::path> window_state_file(const std::optional<std::string>& xdg_config_home,
                                                       const std::optional<std::string>& home,
                                                       std::string_view identifier) {
    auto config = xdg_base_directory(xdg_config_home, home, ".config");
    if (!config) return std::nullopt;
    return std::filesystem::path(*config) / std::string(identifier) / std::string(kWindowStateFileName);
}

std::optional<std::filesystem::path> window_state_file_here(std::string_view identifier) {
    auto home = find_home_directory();
    return window_state_file(environment("XDG_CONFIG_HOME"), home ? std::optional<std::string>(*home) : std::nullopt,
                             identifier);
}

Result<WindowStates> parse_window_states(std::string_view json) {
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    Json root = Json::parse(json, nullptr, false);
    if (root.is_discarded()) return Error{"not JSON"};
    if (!root.is_object()) return Error{"not an object"};
    WindowStates states;
    for (const auto& [label, value] : root.items()) {
        auto record = read_record(value);
        // One bad record rejects the whole text, so a caller never gets part of the windows. An
        // empty object is valid and gives an empty map.
        if (!record) return Error{"the record of " + label + " is incomplete"};
        states[label] = *record;
    }
    return states;
}

// Writes the same ten keys that read_record demands; leaving one out here would make the next read
// fail.
std::string serialize_window_states(const WindowStates& states) {
    // Ordered, so that the fields keep their order; the labels come in the map's byte order.
    OrderedJson root = OrderedJson::object();
    for (const auto& [label, s] : states)
        root[label] = {{"width", s.width},         {"height", s.height},       {"x", s.x},
                       {"y", s.y},                 {"prev_x", s.prev_x},       {"prev_y", s.prev_y},
                       {"maximized", s.maximized}, {"visible", s.visible},     {"decorated", s.decorated},
                       {"fullscreen", s.fullscreen}};
    // A label that is not UTF-8 is written with U+FFFD in place of what is not text.
    return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<std::size_t> monitor_holding_a_corner(const SavedWindow& s, const std::vector<MonitorRect>& monitors) {
    // Summed in 64 bits, as x = 2147483000 with a width of 1000 passes the 32-bit maximum. The
    // right and bottom edges lie one past the window: at x = 1120 and 800 wide, the right corners
    // are at 1920, already outside a monitor covering 0 to 1919.
    const std::int64_t left = s.x, top = s.y, right = left + s.width, bottom = top + s.height;
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners{
        {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        for (const auto& [cx, cy] : corners) {
            if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) return i;
        }
    }
    // Also the result for a window that reaches past a monitor on all sides, since only corners
    // are tested.
    return std::nullopt;
}

void update_from_window(SavedWindow& saved, const WindowSnapshot& now) {
    saved.visible = now.visible;
    // A hidden window changes nothing but its visible flag.
    if (!now.visible) return;
    saved.maximized = now.maximized;
    saved.fullscreen = now.fullscreen;
    saved.decorated = now.decorated;
    // In these states the size and position are not the window's normal ones, so the earlier
    // values stay.
    if (now.maximized || now.fullscreen || now.minimized) return;
    if (now.width > 0 && now.height > 0) {
        saved.width = static_cast<std::uint32_t>(now.width);
        saved.height = static_cast<std::uint32_t>(now.height);
    }
    if (now.position_known) {
        saved.x = now.x;
        saved.y = now.y;
    }
}

std::optional<SavedWindow> WindowStateCache::remembered(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = states_.find(label);
    // A record still equal to the defaults, such as one made by insert_if_missing, counts as
    // nothing remembered.
    if (it == states_.end() || it->second == SavedWindow{}) return std::nullopt;
    return it->second;
}

void WindowStateCache::set(const std::string& label, const SavedWindow& saved) {
    std::lock_guard lock(mutex_);
    states_[label] = saved;
}

void WindowStateCache::insert_if_missing(const std::string& label) {
    std::lock_guard lock(mutex_);
    states_.try_emplace(label);
}

void WindowStateCache::update(const std::string& label, const WindowSnapshot& now) {
    std::lock_guard lock(mutex_);
    update_from_window(states_[label], now);
}

// Must run before the caller alters the record, because it copies the old values. A run continues
// while each change follows the last within the step limit, however long it gets in total; a
// longer pause starts a new run with a new "before".
void WindowStateCache::note_change(const std::string& label, const SavedWindow& before, std::int64_t at) {
    auto [it, first] = recent_changes_.try_emplace(label, RecentChanges{at, before});
    if (!first && at - it->second.last_at > kWindowManagerStepMilliseconds) it->second.before = before;
    it->second.last_at = at;
}

bool WindowStateCache::take_back_recent_changes(const std::string& label, SavedWindow& s, std::int64_t at) {
    auto it = recent_changes_.find(label);
    if (it == recent_changes_.end()) return false;
    // Copied first, since erasing invalidates the iterator. The run is erased even when it proves
    // too old, so it can be used once at most.
    const RecentChanges recent = it->second;
    recent_changes_.erase(it);
    if (at - recent.last_at > kWindowManagerStepMilliseconds) return false;
    // If 800 x 600 became 1920 x 1080 just before filling was reported, the size returns to 800 x
    // 600. The current x and y are left to the caller.
    std::tie(s.prev_x, s.prev_y) = own_place(recent.before);
    s.width = recent.before.width;
    s.height = recent.before.height;
    return true;
}

// The previous position is where the window was before it filled the screen. From (100, 100), a
// filling move to (0, 0) with no recent run stores (100, 100) as previous; a further filling move
// changes only x and y.
void WindowStateCache::moved(const std::string& label, std::int32_t x, std::int32_t y, bool minimized,
                             bool filling, std::int64_t at) {
    if (minimized) return;
    std::lock_guard lock(mutex_);
    auto& s = states_[label];
    // A remembered window that filled the screen was saved at its corner.
    auto was = at_filling_place_.try_emplace(label, s.maximized || s.fullscreen).first;
    if (!filling) {
        note_change(label, s, at);
        s.prev_x = s.x;
        s.prev_y = s.y;
    } else if (!was->second && !take_back_recent_changes(label, s, at)) {
        s.prev_x = s.x;
        s.prev_y = s.y;
    }
    s.x = x;
    s.y = y;
    was->second = filling;
}

void WindowStateCache::resized(const std::string& label, std::uint32_t width, std::uint32_t height, bool minimized,
                               bool filling, std::int64_t at) {
    // A filling size is never recorded, so width and height stay those to return to.
    if (minimized || filling) return;
    std::lock_guard lock(mutex_);
    auto& s = states_[label];
    note_change(label, s, at);
    s.width = width;
    s.height = height;
}

void WindowStateCache::started_filling(const std::string& label, std::int64_t at) {
    std::lock_guard lock(mutex_);
    auto& s = states_[label];
    auto was = at_filling_place_.try_emplace(label, s.maximized || s.fullscreen).first;
    // Already moved into its corner as filling the screen: its own place is kept as it is.
    if (was->second) return;
    // The flag is set only if a run was taken back, which stops a later filling move from
    // overwriting the restored place. Otherwise it stays false and that move still saves the place
    // itself.
    if (take_back_recent_changes(label, s, at)) was->second = true;
}

}  // namespace tavori
