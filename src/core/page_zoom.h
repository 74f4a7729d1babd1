// Page zoom: the levels that Ctrl+plus and Ctrl+minus step through, and the small settings file
// that keeps the chosen level across runs, beside the window-state file.
#pragma once

#include "client_certificate.h"
#include "result.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// The levels browsers offer, from 30 % to 300 %; 1 is the page's own size.
inline constexpr double kZoomLevels[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.2, 1.33, 1.5, 1.7, 2.0, 2.4, 3.0};
inline constexpr double kDefaultZoom = 1.0;

enum class ZoomStep { in, out, reset };

// The level one step on from `current`: the next level above (in) or below (out) it, staying at the
// end of the range; reset gives the default. A level between two steps (an edited file) moves to the
// nearer end of its gap in the direction asked.
double next_zoom(double current, ZoomStep step);

// What a smooth Ctrl+scroll comes to: whole steps (negative: in, positive: out) and the fraction kept
// for the next event. A wheel's notch is 1 and a touchpad sends fractions, but the delta is whatever
// the device or a synthetic event says: never more steps than the levels span (more would only stay
// at the end of the range), and a delta that is not a finite number changes nothing.
struct ScrollSteps {
    int steps = 0;
    double kept = 0;
};
ScrollSteps zoom_scroll_steps(double kept, double delta_y);

// A Ctrl+key press as the window sees it, already lower-cased: the key's name from the keyboard
// layout ("plus", "equal", "minus", "0", "KP_Add", ...). The step it asks for, or nothing.
std::optional<ZoomStep> zoom_step_for_key(std::string_view key_name);

inline constexpr std::string_view kSettingsFileName = ".settings.json";

// The settings file sits beside the window-state file, in the program's configuration directory.
std::filesystem::path settings_file_beside(const std::filesystem::path& window_state_file);

// A settings file is a few bytes; anything near this size is not one of ours.
inline constexpr std::size_t kSettingsMaxBytes = 4096;

struct Settings {
    double zoom = kDefaultZoom;
    // The certificate chosen for each server that asked for one, by certificate_host. Never a
    // password: that is kept in the desktop's Secret Service, or nowhere.
    std::map<std::string, CertificateChoice> client_certificates;
};

// A file that is not one JSON object gives an error; a zoom that is missing, not a number or out of
// the levels' range counts as the default, so one bad value loses nothing else. Likewise a
// certificate entry that is not an object with an absolute "file" (and, when present, an absolute
// "key") is left out, and the others stay.
Result<Settings> parse_settings(std::string_view json);

// {"zoom": level} with two-space indentation, no line break at the end; with a member
// "client_certificates", {"host:port": {"file": path, "key": path}}, only when there is a
// certificate ("key" only for a key of its own).
std::string serialize_settings(const Settings& settings);

}  // namespace tavori
