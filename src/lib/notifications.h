// Desktop notifications: one Notify call on the session bus per request, fire and forget.
#pragma once

#include "commands.h"

#include <string>

namespace tavori {

// The values of the Notify call built from a request (plain, so it can be checked without a bus).
struct NotifyCall {
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::optional<std::string> sound;  // the one "sound-name" hint, when set
};

NotifyCall notify_call(const NotificationRequest& request, std::string_view executable_name);

// Any thread; returns at once. The call goes out from the main loop without waiting for its answer;
// a missing bus or notification server loses the notification silently.
void show_notification(const NotificationRequest& request);

}  // namespace tavori
