/*
 * Steps a zoom level along the kZoomLevels table and turns the settings text into a Settings value
 * and back. Key names and scroll deltas are first reduced to steps, and next_zoom turns one step
 * into a level. No state is kept and no file is opened here: the caller holds the current level
 * and the scroll fraction, and reads and writes the file.
 */
#include "page_zoom.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavori {

namespace {

// Levels are compared with room for the rounding of a decimal read back from the file.
constexpr double kSame = 1e-6;

// Both ends, and the searches in next_zoom, rely on kZoomLevels being in ascending order.
constexpr double lowest() { return kZoomLevels[0]; }
constexpr double highest() { return kZoomLevels[std::size(kZoomLevels) - 1]; }

bool absolute_path(const nlohmann::json& value) {
    return value.is_string() && !value.get<std::string>().empty() && value.get<std::string>().front() == '/';
}

}  // namespace

double next_zoom(double current, ZoomStep step) {
    // NaN fails every comparison below and would land on an end of the range, so it resets
    // instead.
    if (step == ZoomStep::reset || !std::isfinite(current)) return kDefaultZoom;
    if (step == ZoomStep::in) {
        // The margin makes a nearly equal level count as the same one: from 1.0999999, in gives
        // 1.2, not 1.1 again.
        for (double level : kZoomLevels)
            if (level > current + kSame) return level;
        return highest();
    }
    for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it)
        if (*it < current - kSame) return *it;
    return lowest();
}

ScrollSteps zoom_scroll_steps(double kept, double delta_y) {
    if (!std::isfinite(kept)) kept = 0;
    if (!std::isfinite(delta_y)) return {0, kept};
    constexpr double kMostSteps = static_cast<double>(std::size(kZoomLevels) - 1);
    const double total = kept + delta_y;
    const double whole = std::trunc(total);
    // The bound comes before the cast, since converting a double too large for int is undefined.
    // With 14 levels it is 13 steps, and the fraction is dropped. Otherwise 0.4 kept plus 0.7
    // gives one step and keeps about 0.1.
    if (std::abs(whole) > kMostSteps) return {static_cast<int>(std::copysign(kMostSteps, whole)), 0};
    return {static_cast<int>(whole), total - whole};
}

std::optional<ZoomStep> zoom_step_for_key(std::string_view key_name) {
    // Ctrl+equal is Ctrl+plus on layouts where plus needs Shift; the keypad has its own keys.
    if (key_name == "plus" || key_name == "equal" || key_name == "kp_add") return ZoomStep::in;
    if (key_name == "minus" || key_name == "kp_subtract") return ZoomStep::out;
    if (key_name == "0" || key_name == "kp_0" || key_name == "kp_insert") return ZoomStep::reset;
    return std::nullopt;
}

std::filesystem::path settings_file_beside(const std::filesystem::path& window_state_file) {
    return window_state_file.parent_path() / std::string(kSettingsFileName);
}

Result<Settings> parse_settings(std::string_view json) {
    auto root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded()) return Error{"not JSON"};
    if (!root.is_object()) return Error{"not an object"};
    Settings settings;
    auto zoom = root.find("zoom");
    if (zoom != root.end() && zoom->is_number()) {
        double level = zoom->get<double>();
        // A level between two steps, such as 0.95, is kept as it is; 3.5 leaves the default.
        if (std::isfinite(level) && level >= lowest() - kSame && level <= highest() + kSame) settings.zoom = level;
    }
    auto certificates = root.find("client_certificates");
    if (certificates != root.end() && certificates->is_object()) {
        for (const auto& [host, entry] : certificates->items()) {
            if (!entry.is_object()) continue;
            auto file = entry.find("file");
            auto key = entry.find("key");
            if (file == entry.end() || !absolute_path(*file)) continue;
            // A bad key drops the whole entry, so a certificate is never kept without the key its
            // entry named.
            if (key != entry.end() && !absolute_path(*key)) continue;
            settings.client_certificates[host] =
                CertificateChoice{file->get<std::string>(), key != entry.end() ? key->get<std::string>() : ""};
        }
    }
    return settings;
}

std::string serialize_settings(const Settings& settings) {
    nlohmann::json root = nlohmann::json::object();
    root["zoom"] = settings.zoom;
    if (!settings.client_certificates.empty()) {
        nlohmann::json certificates = nlohmann::json::object();
        for (const auto& [host, choice] : settings.client_certificates) {
            nlohmann::json entry = {{"file", choice.file}};
            // An empty key must be left out: parse_settings would refuse "" as a path and lose the
            // entry.
            if (!choice.key_file.empty()) entry["key"] = choice.key_file;
            certificates[host] = std::move(entry);
        }
        root["client_certificates"] = std::move(certificates);
    }
    // With the default strict handler, dump throws on a string that is not valid UTF-8; replace
    // substitutes the bad bytes.
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavori
