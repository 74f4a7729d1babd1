// Desktop notifications: one Notify call on the session bus per request, and what a click on one
// leads to.
#pragma once

#include "commands.h"
#include "notification_clicks.h"

namespace tavori {

// Any thread; returns at once. The call goes out from the main loop without waiting for its answer;
// a missing bus or notification server loses the notification silently. While
// kMaxPendingNotifications calls wait for an answer, newer notifications are dropped, with one line
// on standard error for each burst. When the server shows actions, the notification offers the
// default action, and a click on it leads where `click` says.
void show_notification(const NotificationRequest& request, NotificationClick click = {});

// The page's document was replaced: no click reaches the new one (main thread).
void forget_page_notifications();

}  // namespace tavori
