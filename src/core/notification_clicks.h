// What a click on one of the program's desktop notifications leads to, kept by the notification
// server's id from the Notify answer until the notification is clicked or closed. A page's
// notification is kept even when the server shows no actions, for its close event.
#pragma once

#include "i18n.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavori {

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
