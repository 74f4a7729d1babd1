// Desktop notifications: the Notify call built from a page's request, and the bound on calls that
// wait for the notification server. Sending them is the glue's (notifications_dbus.h).
#pragma once

#include "commands.h"

#include <cstddef>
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

// The body as a server that reads markup in it ("body-markup" among its capabilities) shows it as
// the text it is: "&", "<" and ">" as entities, so that an item's title cannot become a link or a
// tag the server renders, and a lone "&" does not make the server drop the whole body. Bodies for
// other servers go as they are: they show entities literally.
std::string body_as_text_in_markup(std::string_view body);

// The most Notify calls that wait for the desktop's notification server at once. A server answers in
// milliseconds and a page raises a handful of reminders at a time, so 64 waiting calls mean a server
// that has hung or a page that floods; each waiting call holds memory on both ends of the bus until
// its time-out, so past the bound newer notifications are dropped (the ones already sent cannot be
// taken back) until an answer or a time-out frees a place.
inline constexpr std::size_t kMaxPendingNotifications = 64;

// Counts the Notify calls that wait for an answer and admits a new one only below the bound. Not
// thread-safe: used on the main loop only.
class PendingNotifications {
public:
    enum class Admission { send, drop_and_report, drop };
    // A notification that is dropped is reported once per burst: the first one past the bound, and
    // again only after the count has fallen below the bound.
    Admission admit();
    void answered();
    std::size_t waiting() const { return waiting_; }

private:
    std::size_t waiting_ = 0;
    bool reported_ = false;
};

// The line written to standard error when a burst first passes the bound.
std::string dropped_notifications_text();

}  // namespace tavori
