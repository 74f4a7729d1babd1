// What is remembered of each window between runs (size, place, maximised, visible, decorations,
// full screen), the file that holds it, and the rules for following a window. No windowing system
// here: the glue (window_state_gtk.cpp) reads the window and applies what this decides.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavori {

// Sizes and positions are physical pixels; positions are the outer (frame) corner in desktop
// coordinates.
struct SavedWindow {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // where the window was before its latest move: a maximised window's
    std::int32_t prev_y = 0;  // own place, since maximising moves it to the monitor's corner
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const SavedWindow&) const = default;
};

// Window label -> record. A record equal to SavedWindow{} means nothing is remembered.
using WindowStates = std::map<std::string, SavedWindow>;

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// <config>/<identifier>/.window-state.json, where <config> is XDG_CONFIG_HOME when set, non-empty
// and absolute, else HOME/.config. Nothing when neither gives a directory.
std::optional<std::filesystem::path> window_state_file(const std::optional<std::string>& xdg_config_home,
                                                       const std::optional<std::string>& home,
                                                       std::string_view identifier);

// The file of this process: XDG_CONFIG_HOME as it is set, and the home directory by the one rule
// every file of ours in the home follows (find_home_directory).
std::optional<std::filesystem::path> window_state_file_here(std::string_view identifier);

// The largest window-state file that is read: a few records take a few hundred bytes, and anything
// near this size is not a file of ours.
inline constexpr std::size_t kWindowStateMaxBytes = 1 << 20;

// The whole file must be one object of complete records (all ten fields, of their types), else an
// error: a file that is partly wrong is not trusted at all.
Result<WindowStates> parse_window_states(std::string_view json);

// Two-space indentation, the fields in their order, no line break at the end.
std::string serialize_window_states(const WindowStates& states);

struct MonitorRect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;  // physical pixels, desktop coordinates
};

// Where a window goes back to: a window that filled the screen was moved into the corner, and its
// own place is the one before.
inline std::pair<std::int32_t, std::int32_t> own_place(const SavedWindow& s) {
    return s.maximized || s.fullscreen ? std::pair{s.prev_x, s.prev_y} : std::pair{s.x, s.y};
}

// The first monitor that holds a corner of the saved rectangle: a corner at or right of the left
// edge and left of the right edge, at or below the top edge and above the bottom edge.
std::optional<std::size_t> monitor_holding_a_corner(const SavedWindow& saved, const std::vector<MonitorRect>& monitors);

// What the window reports, for updating its record.
struct WindowSnapshot {
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = false;
    std::int32_t width = 0, height = 0;  // inner size
    std::int32_t x = 0, y = 0;           // outer position, when known
    // Wayland never tells a client where its window is: then x and y are nothing, and the place
    // remembered (from an X11 session, say) stays for a session that can use it.
    bool position_known = true;
};

// The record of a window as it is now. Size and place of a maximised, full-screen or minimised
// window are not its own, so they keep the remembered ones; a size of 0 is no size, and an unknown
// place is no place. A hidden window reports no state worth keeping (the window manager has let go
// of it): only "visible" changes, and the rest stays as it was when the window was closed.
void update_from_window(SavedWindow& saved, const WindowSnapshot& now);

// The shared record of every window. Any thread.
//
// A restore's own requests (move, resize, maximise) are not told apart from the user's: GTK sends
// them to the windowing system and reports the outcome as configure events from the main loop,
// after the restore has returned, so they arrive here like any other change and record what the
// restore applied. The one thing that needs care, the corner a window that fills the screen is
// moved into, is handled in moved().
class WindowStateCache {
public:
    explicit WindowStateCache(WindowStates loaded = {}) : states_(std::move(loaded)) {}

    // The record when something is remembered (present and not the default).
    std::optional<SavedWindow> remembered(const std::string& label);
    void set(const std::string& label, const SavedWindow& saved);
    void insert_if_missing(const std::string& label);
    void update(const std::string& label, const WindowSnapshot& now);

    // The window moved to (x, y) / was resized to (width, height); ignored while minimised, and
    // (for sizes) while it fills the screen. "filling" is maximised or full screen:
    // then the window manager, not the user, chose the size and place. The place before a move
    // becomes prev_x/prev_y, except when the window already filled the screen there: window
    // managers move such a window more than once (into the corner, and again when it is mapped
    // that way), and the window's own place must survive them.
    //
    // A window manager moves or resizes a window on its way to filling the screen before it says
    // that the window fills it, and when the program reads the two apart (a busy machine), the
    // first step looks like the user's own. So a window that starts filling the screen within
    // kWindowManagerStepMilliseconds of a change seen while it did not takes its own size and place
    // from before that change (or before the run of such changes, each within that time of the
    // last). "at" is a monotonic time in milliseconds.
    void moved(const std::string& label, std::int32_t x, std::int32_t y, bool minimized, bool filling,
               std::int64_t at);
    void resized(const std::string& label, std::uint32_t width, std::uint32_t height, bool minimized, bool filling,
                 std::int64_t at);
    // The window says it now fills the screen (maximised or full screen).
    void started_filling(const std::string& label, std::int64_t at);

    // Runs fn(label, record) for every record under the cache lock, then returns a copy of them.
    template <typename Fn>
    WindowStates update_all(Fn&& fn) {
        std::lock_guard lock(mutex_);
        for (auto& [label, saved] : states_) fn(label, saved);
        return states_;
    }

    static constexpr std::int64_t kWindowManagerStepMilliseconds = 500;

private:
    struct RecentChanges {
        std::int64_t last_at = 0;
        SavedWindow before;  // the record before the first of them
    };

    void note_change(const std::string& label, const SavedWindow& before, std::int64_t at);
    // When the latest changes came just before the window filled the screen: they were the window
    // manager's, so the own size and place are the ones before them. True when it took them back.
    bool take_back_recent_changes(const std::string& label, SavedWindow& s, std::int64_t at);

    std::mutex mutex_;
    WindowStates states_;
    std::map<std::string, bool> at_filling_place_;  // x, y are where the window filled the screen
    std::map<std::string, RecentChanges> recent_changes_;  // changes seen while not filling the screen
};

}  // namespace tavori
