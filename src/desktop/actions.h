// What the rest of the program may ask of it as a whole: to quit, to open quick add, and what a
// later launch hands over. The tray, the page bridge and the single-instance service call these;
// app.h only assembles the program and is included by nothing but main.
#pragma once

#include "activation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavori {

// Any thread; never waits. Ends the event loop; the process then exits with status 0.
void request_quit();

// Any thread; never waits. Brings the main window forward, then tells the page to open quick add.
// action_time: the X server's time of the user's action, 0 when the trigger has none;
// activation_token: the token that came with the action, empty when none did (see
// show_main_window).
void quick_add(std::uint32_t action_time = 0, std::string activation_token = {});

// What a later launch of the program hands over: bring the window forward, or open quick add when
// any argument is "--quick-add", with the token that the later launch's launcher gave it; a link
// among the arguments (tavori://PATH) first loads its page. Any thread.
void on_second_instance(const std::vector<std::string>& argv, const Activation& activation);

// Any thread. The service address that a link on a command line opens (tavori://PATH), when the
// line has one and the build has a service. Never anything outside the service.
std::optional<std::string> link_to_open(const std::vector<std::string>& argv);

// Any thread. Whether a command line asks for quick add.
bool asks_for_quick_add(const std::vector<std::string>& argv);

inline constexpr const char* kQuickAddFlag = "--quick-add";
inline constexpr const char* kQuickAddScript = "window.dispatchEvent(new CustomEvent('tavori:quick-add'))";

}  // namespace tavori
