// Desktop notifications: one Notify call on the session bus per request, fire and forget.
#pragma once

#include "commands.h"

namespace tavori {

// Any thread; returns at once. The call goes out from the main loop without waiting for its answer;
// a missing bus or notification server loses the notification silently. While
// kMaxPendingNotifications calls wait for an answer, newer notifications are dropped, with one line
// on standard error for each burst.
void show_notification(const NotificationRequest& request);

}  // namespace tavori
