// Which page may call which command: grants resolved into an access table.
#pragma once

#include "result.h"
#include "url.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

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

}  // namespace tavori
