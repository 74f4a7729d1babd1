#include "notifications.h"

#include "certificate_page.h"
#include "config.h"

namespace tavori {

NotifyCall notify_call(const NotificationRequest& request, std::string_view executable_name) {
    NotifyCall call;
    call.app_name = std::string(executable_name);
    call.app_icon = request.icon.value_or(call.app_name);
    call.summary = request.title.value_or(std::string(config::kProductName));
    call.body = request.body.value_or("");
    call.sound = request.sound;
    return call;
}

std::string body_as_text_in_markup(std::string_view body) { return html_escape_content(body); }

PendingNotifications::Admission PendingNotifications::admit() {
    if (waiting_ < kMaxPendingNotifications) {
        ++waiting_;
        return Admission::send;
    }
    if (reported_) return Admission::drop;
    reported_ = true;
    return Admission::drop_and_report;
}

void PendingNotifications::answered() {
    if (waiting_ > 0) --waiting_;
    if (waiting_ < kMaxPendingNotifications) reported_ = false;
}

std::string dropped_notifications_text() {
    return "Couldn't show a notification: " + std::to_string(kMaxPendingNotifications) +
           " are already waiting for the desktop's notification server; newer ones are dropped until one "
           "is answered";
}

}  // namespace tavori
