#include "renderer_workaround.h"

namespace tavori {

// WebKit's DMA-BUF renderer draws nothing on the proprietary NVIDIA driver. Delete this once the
// engine falls back on its own there.
std::optional<std::string_view> renderer_switch_value(std::optional<std::string_view> current, bool nvidia_driver) {
    if (current || !nvidia_driver) return std::nullopt;
    return "1";
}

bool file_system_entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace tavori
