// A count on the program's launcher icon, as installed web apps set one with the web's Badging API
// (navigator.setAppBadge, navigator.clearAppBadge). Docks read it from the LauncherEntry signal
// (Ubuntu's dock, Dash to Dock, Plasma's task manager); this decides what the page asked for and
// what the signal says.
#pragma once

#include "package_kind.h"
#include "result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavori {

inline constexpr std::string_view kBadgeCommand = "set_badge";

// The desktop's interface for a launcher icon's count, its signal and the object path it is sent
// from (the path is ours to choose; docks listen to every path).
inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* kLauncherEntrySignal = "Update";
inline constexpr const char* kLauncherEntryPath = "/com/canonical/unity/launcherentry/tavori";

// What the icon shows: nothing, a dot (a badge without a number, where the desktop draws one), or a
// count from 1 up.
struct Badge {
    enum class Kind { none, dot, count };
    Kind kind = Kind::none;
    std::int64_t count = 0;  // for Kind::count

    bool operator==(const Badge&) const = default;
};

// The largest count a page may set: the largest whole number a page's number holds exactly.
inline constexpr std::int64_t kLargestBadge = (std::int64_t{1} << 53) - 1;

// Refusals begin with this: the page script turns them into the TypeError a browser throws for an
// argument it cannot take.
inline constexpr std::string_view kBadgeRefusalPrefix = "TypeError: ";

// The set_badge call's arguments, as JSON: {} for setAppBadge() (no argument, or undefined): a dot;
// otherwise {"type": the argument's typeof, "contents": the argument}. A whole number from 1 up sets a
// count, 0 clears; anything that is not a number, is not finite (sent as null), has a fraction, is
// negative or is beyond kLargestBadge is refused with a text that begins with kBadgeRefusalPrefix.
Result<Badge> decode_badge(std::string_view args_json);

// The desktop entry that docks know the program by, as the signal names it
// ("application://NAME.desktop"): the .deb's and the .rpm's entry, or the one an AppImage copy writes
// into the app menu.
std::string launcher_entry_uri(PackageKind kind);

// The signal's properties for a badge: "count" (int64) and "count-visible" (boolean). A dot is a
// visible count of 0; none is an invisible one.
struct LauncherEntryProperties {
    std::int64_t count = 0;
    bool count_visible = false;

    bool operator==(const LauncherEntryProperties&) const = default;
};
LauncherEntryProperties launcher_entry_properties(const Badge& badge);

}  // namespace tavori
