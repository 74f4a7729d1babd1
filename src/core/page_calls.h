// A page's call to the program, in the three steps the bridge's glue (src/desktop/bridge_webkit)
// takes it through: the call as the page process hands it over, read before anything is decided; who
// may call which command (grants resolved into an access table); and only for an admitted caller, its
// command with the arguments decoded. The answers that need no platform are here too.
#pragma once

#include "app_badge.h"
#include "glib_ptr.h"
#include "result.h"
#include "update_finish.h"
#include "url.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// --- The call as the program receives it from the page process ---

// What the bridge's own script world saw of a call's sender.
struct CallReport {
    bool top = false;               // the top document sent it
    std::string origin;             // the sender's origin, as the engine stamped it on the message
    // The document that the sender's window shows when the call is handled, when the top document
    // may read it: its origin and address. Not necessarily the sender: a frame can post a call as it
    // leaves and be showing another document by the time the call is handled.
    std::optional<std::string> document_origin;
    std::string url;
};

// The page process is not trusted with the decision, only with the delivery: whatever it hands over
// is measured here, and every member that is missing, of another type or too long counts as absent.
struct BridgeCall {
    // Views into the message's own strings (held below): nothing of the command or its arguments is
    // copied before the caller is admitted.
    std::string_view command;
    std::string_view arguments;
    GPtr<GVariant> command_value;
    GPtr<GVariant> arguments_value;
    // In characters as the page counts them (UTF-16 code units): the larger of the text's own length
    // and the size the bridge's world reported for a text it did not send.
    std::size_t command_length = 0;
    std::size_t arguments_length = 0;
    CallReport report;
    std::string document;  // the sending document's key; empty when there was none that fits
};

// Nothing when the parameters are not a dictionary (a{sv}).
std::optional<BridgeCall> read_bridge_call(GVariant* parameters);

// The answer's parameters (floating): the JSON text of a result, or an error text.
GVariant* bridge_result(std::string_view json);
GVariant* bridge_error(std::string_view text);

// --- Who may call: which page may call which command ---

inline constexpr std::string_view kMainWindow = "main";

struct Grant {
    std::string identifier;
    std::vector<std::string> windows;
    bool local = false;
    std::vector<std::string> remote_patterns;  // "scheme://host[:port]/*"
    std::vector<std::string> permissions;
};

// Who is calling, as the web engine reports it: a page served from the embedded assets, or a remote
// page with its URL (nothing when the engine gave no usable URL; such a page matches no pattern).
struct Caller {
    std::string window;
    bool local = false;
    std::optional<Url> url;
};

// The built-in grant: window main, local pages, every permission.
Grant builtin_grant();
// The service's grant ("server"); nothing when the address is empty or not a URL.
std::optional<Grant> service_grant(std::string_view service_address);

// The command a permission identifier allows; nothing for an unknown identifier.
std::optional<std::string> command_for_permission(std::string_view permission);

std::string not_allowed_text(std::string_view command);

// Who sent a call: the origin the engine stamped on it, refined to the document's address only when
// that document is of the same origin.
Caller caller_from_report(const CallReport& report);

// Whether a top document's call agrees with the address the view itself shows (view_address, as
// the engine's own side of the view knows it). The page process reports who sent a call; a page
// process that a page has taken over could report the service's origin for a page of any other.
// So a top-level call is believed only when its origin is the origin of the view's address and,
// where its address is what it is judged by, that address is the view's (fragments aside). A
// frame's call cannot be checked this way and is judged by its report alone.
bool top_call_matches_view(const CallReport& report, std::string_view view_address);

// The most a call may carry, counted in characters (UTF-16 code units, as the page counts them):
// 1 MiB for the JSON text of its arguments and as much for its command name. Far above any real
// call (a notification's title and body), far below what would tax the program to copy.
inline constexpr std::size_t kMaxCallText = std::size_t{1} << 20;

// Refuses arguments longer than kMaxCallText. Asked only after the access check has admitted the
// caller: a refused caller is told the ACL text whatever it sent, and nothing of it is read.
Status check_arguments_length(std::string_view command, std::size_t length);

// Not locked: the program adds its grant during setup and checks calls in the bridge's handler,
// both on the main thread.
class AccessTable {
public:
    Status add(const Grant& grant);
    Status check(std::string_view command, const Caller& caller) const;

private:
    struct Entry {
        bool local = false;
        std::optional<Url> pattern;  // the origin a remote entry admits
        std::vector<std::string> windows;
    };
    std::map<std::string, std::vector<Entry>, std::less<>> entries_;
};

// --- What the call asks for: the command and its decoded arguments ---

struct NotificationRequest {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
    std::optional<std::string> sound;
    std::optional<std::int32_t> id;  // the page's number for the notification
};

enum class CommandKind {
    quit,
    update_status,
    check_for_updates,
    finish_update,
    notify,
    is_permission_granted,
    request_permission,
    set_badge,
};

struct Command {
    CommandKind kind;
    NotificationRequest notification;  // for notify
    Badge badge;                       // for set_badge
};

// Decodes a call that has passed the access check. args_json is the page's arguments object as JSON
// ("" or "null" when it sent none). A missing or mistyped member gives the "invalid args" text.
Result<Command> decode_command(std::string_view name, std::string_view args_json);

struct UpdateStatus {
    bool can_update = false;
    std::optional<std::string> ready;
    std::optional<UpdateFinish> finish;
};

// {"app":…,"version":…,"canUpdate":…,"ready":…,"finish":…}, members in that order.
std::string update_status_json(const UpdateStatus& status, std::string_view version);

}  // namespace tavori
