// Desktop notifications: the Notify call built from a page's request, the bound on calls that wait
// for the notification server, and what a click on one leads to, kept by the server's id from the
// Notify answer until the notification is clicked or closed (a page's notification is kept even when
// the server shows no actions, for its close event). Sending them is the glue's (notifications_dbus.h).
#pragma once

#include "i18n.h"
#include "page_calls.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// The action key that a click on the notification itself invokes, and the label servers that show
// actions as buttons give it (marked only: translated where the call is made).
inline constexpr const char* kDefaultActionKey = "default";
inline constexpr const char* kDefaultActionLabel = N_("Open");

struct NotificationClick {
    enum class Kind {
        show_window,  // the program's own notices
        show_file,    // a finished download: the file in the file manager
        page,         // made by a page: the window, then the page's own Notification object
    };
    Kind kind = Kind::show_window;
    std::string file;                     // show_file: the file's path
    std::string document;                 // page: the document that made it (the bridge's key)
    std::optional<std::int32_t> object;   // page: its Notification object's number there, if it has one
    std::string activation_token;         // the server's token for the click, once it sent one
    bool offered = false;                 // the notification went out with the default action
};

// The notifications that wait for a click. Servers keep notifications in a list for hours, and a
// page that reminds often makes dozens a day; the table holds the newest kMaxNotificationClicks and
// forgets the oldest beyond that (a click on one of those does nothing, as on another program's).
// Main loop only.
inline constexpr std::size_t kMaxNotificationClicks = 256;

class NotificationClicks {
public:
    void add(std::uint32_t id, NotificationClick click);
    // The token that the server sends just before the action, to go with it.
    void set_activation_token(std::uint32_t id, std::string token);
    // Whether the notification went out with the default action: only then does a click count.
    bool offers_click(std::uint32_t id) const;
    // Clicked or closed: the entry leaves the table, so each notification leads somewhere once.
    std::optional<NotificationClick> take(std::uint32_t id);
    // The page's document went away: its notifications now only bring the window forward (those
    // without the action are dropped), and no event can reach the document that came after it.
    void forget_page_documents();
    std::size_t size() const { return entries_.size(); }

private:
    std::list<std::uint32_t> order_;  // oldest first
    struct Entry {
        NotificationClick click;
        std::list<std::uint32_t>::iterator place;
    };
    std::unordered_map<std::uint32_t, Entry> entries_;
};

// The script run in the bridge's own world of the page when a page's notification was clicked or
// closed. It fires the events on the Notification object only in the document that made it: the
// document key of another document never matches.
std::string page_notification_script(const NotificationClick& click, bool clicked);

}  // namespace tavori
