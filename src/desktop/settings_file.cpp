#include "settings_file.h"

#include "config.h"
#include "file_writer.h"
#include "main_thread.h"
#include "window_state.h"

namespace tavori {

namespace {

std::optional<std::filesystem::path> settings_path() {
    if (auto state_file = window_state_file_here(config::identifier)) return settings_file_beside(*state_file);
    return std::nullopt;
}

}  // namespace

Settings read_settings() {
    require_main_thread("read_settings");
    if (auto path = settings_path())
        if (auto bytes = read_file(*path, kSettingsMaxBytes))
            if (auto settings = parse_settings(*bytes)) return *settings;
    return {};
}

void change_settings(const std::function<void(Settings&)>& change) {
    require_main_thread("change_settings");
    auto path = settings_path();
    if (!path) return;
    Settings settings = read_settings();
    change(settings);
    (void)write_if_changed(*path, serialize_settings(settings));
}

}  // namespace tavori
