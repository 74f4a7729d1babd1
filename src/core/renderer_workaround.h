// Whether the web engine's DMA-BUF renderer has to be switched off before the engine starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavori {

inline constexpr const char* kRendererSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kNvidiaDriverMarker = "/proc/driver/nvidia";

// The value to give the switch, or nothing to leave the environment alone. `current` is the
// switch's value when the variable is present; present with an empty value still counts as set
// by the user.
std::optional<std::string_view> renderer_switch_value(std::optional<std::string_view> current, bool nvidia_driver);

// Whether anything at all is at the path (a dangling link counts). A failure to look counts as no.
bool file_system_entry_exists(const std::filesystem::path& path);

}  // namespace tavori
