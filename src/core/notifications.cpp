/*
 * Turns a page's request into the values of a Notify call, counts the calls still waiting for an
 * answer, and remembers by server id where a click leads. Each admit that returns send has to be
 * matched by one call to answered, or its place stays taken. The click table pairs a map for
 * lookup with a list for age, and the two must change together.
 */
#include "notifications.h"

#include "certificate_page.h"
#include "config.h"

#include <nlohmann/json.hpp>

namespace tavori {

NotifyCall notify_call(const NotificationRequest& request, std::string_view executable_name) {
    NotifyCall call;
    call.app_name = std::string(executable_name);
    // Falls back to the executable name, so app_name has to be filled first.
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
    // The count is unsigned: without this test, an answer at zero would wrap it to a huge value
    // and admit would send nothing more.
    if (waiting_ > 0) --waiting_;
    if (waiting_ < kMaxPendingNotifications) reported_ = false;
}

std::string dropped_notifications_text() {
    return "Couldn't show a notification: " + std::to_string(kMaxPendingNotifications) +
           " are already waiting for the desktop's notification server; newer ones are dropped until one "
           "is answered";
}


void NotificationClicks::add(std::uint32_t id, NotificationClick click) {
    if (auto found = entries_.find(id); found != entries_.end()) {  // a server that reuses an id
        // The list node goes first, because its iterator is stored in the map entry that the next
        // line destroys.
        order_.erase(found->second.place);
        entries_.erase(found);
    }
    // Makes room before inserting: at 256 entries the oldest goes, leaving 255, and the new one
    // brings the table back to 256.
    while (entries_.size() >= kMaxNotificationClicks) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(id);
    entries_.emplace(id, Entry{std::move(click), std::prev(order_.end())});
}

void NotificationClicks::set_activation_token(std::uint32_t id, std::string token) {
    if (auto found = entries_.find(id); found != entries_.end()) found->second.click.activation_token = std::move(token);
}

bool NotificationClicks::offers_click(std::uint32_t id) const {
    auto found = entries_.find(id);
    return found != entries_.end() && found->second.click.offered;
}

std::optional<NotificationClick> NotificationClicks::take(std::uint32_t id) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    NotificationClick click = std::move(found->second.click);
    order_.erase(found->second.place);
    entries_.erase(found);
    return click;
}

void NotificationClicks::forget_page_documents() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        NotificationClick& click = it->second.click;
        if (click.kind != NotificationClick::Kind::page) {
            ++it;
        } else if (!click.offered) {  // kept only for the document's close event
            order_.erase(it->second.place);
            // The erased iterator is no longer valid, so the loop goes on from the one that erase
            // returns.
            it = entries_.erase(it);
        } else {
            click.kind = NotificationClick::Kind::show_window;
            click.document.clear();
            click.object.reset();
            ++it;
        }
    }
}

std::string page_notification_script(const NotificationClick& click, bool clicked) {
    // Both values go in as JSON literals: the document key is the bridge's own, but nothing here
    // relies on that.
    const std::string document = nlohmann::json(click.document).dump();
    const std::string object = click.object ? std::to_string(*click.object) : "null";
    // The leading test makes the script do nothing where the handler is not defined.
    return "window.__tavoriNotificationEvent && window.__tavoriNotificationEvent(" + document + ", " + object + ", " +
           (clicked ? "true" : "false") + ")";
}

}  // namespace tavori
