#include "access.h"

#include "navigation.h"

namespace tavori {

namespace {

const std::vector<std::string> kPermissions = {
    "notification:allow-notify",
    "notification:allow-is-permission-granted",
    "notification:allow-request-permission",
    "allow-quit",
    "allow-update-status",
    "allow-check-for-updates",
    "allow-finish-update",
    "allow-set-badge",
};

// A pattern is an origin followed by "/*": any path of exactly that scheme, host and port.
std::optional<Url> parse_pattern(const std::string& pattern) {
    if (pattern.size() < 2 || pattern.compare(pattern.size() - 2, 2, "/*") != 0) return std::nullopt;
    return parse_url(pattern.substr(0, pattern.size() - 1));
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

std::optional<std::string> command_for_permission(std::string_view permission) {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"notification:allow-notify", "plugin:notification|notify"},
        {"notification:allow-is-permission-granted", "plugin:notification|is_permission_granted"},
        {"notification:allow-request-permission", "plugin:notification|request_permission"},
        {"allow-quit", "quit"},
        {"allow-update-status", "update_status"},
        {"allow-check-for-updates", "check_for_updates"},
        {"allow-finish-update", "finish_update"},
        {"allow-set-badge", "set_badge"},
    };
    auto it = table.find(permission);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

Grant builtin_grant() {
    return Grant{"default", {std::string(kMainWindow)}, true, {}, kPermissions};
}

std::optional<Grant> service_grant(std::string_view service_address) {
    auto url = parse_service_url(service_address);
    if (!url) return std::nullopt;
    return Grant{"server", {std::string(kMainWindow)}, true, {serialize_origin(*url) + "/*"}, kPermissions};
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Caller caller_from_report(const CallReport& report) {
    // A document of another origin than the sender's came after it (the sender left and a page of
    // the service took its place): what it is says nothing about who sent the call.
    const bool refines = report.document_origin && *report.document_origin == report.origin;
    Caller caller{std::string(kMainWindow), false, parse_url(refines ? report.url : report.origin)};
    // Only the top document can be one of our own pages; a frame is always judged by its address.
    // A blob: document, top or frame, is judged by its own address, whose scheme is "blob", and so
    // matches no grant: it holds whatever text a script made it of, not a page that the service or
    // the program served, whatever origin it inherited from its maker.
    if (report.top && caller.url && caller.url->scheme == kAssetScheme) caller.local = true;
    return caller;
}

namespace {
std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }
}  // namespace

bool top_call_matches_view(const CallReport& report, std::string_view view_address) {
    if (!report.top) return true;
    auto view = parse_url(view_address);
    auto claimed = parse_url(report.origin);
    if (!view || !claimed || serialize_origin(*view) != serialize_origin(*claimed)) return false;
    if (!report.document_origin || *report.document_origin != report.origin) return true;
    auto address = parse_url(report.url);
    return address && without_fragment(address->text) == without_fragment(view->text);
}

Status check_arguments_length(std::string_view command, std::size_t length) {
    if (length <= kMaxCallText) return {};
    return Error{"invalid args for command `" + std::string(command) + "`: the arguments are " +
                 std::to_string(length) + " characters of JSON; at most " + std::to_string(kMaxCallText) +
                 " are accepted"};
}

Status AccessTable::add(const Grant& grant) {
    // Resolve everything first so that a bad grant leaves the table as it was.
    std::vector<std::pair<std::string, Entry>> resolved;
    for (const auto& permission : grant.permissions) {
        auto command = command_for_permission(permission);
        if (!command) return Error{"invalid permission identifier '" + permission + "'"};
        if (grant.local) resolved.push_back({*command, Entry{true, std::nullopt, grant.windows}});
        for (const auto& pattern : grant.remote_patterns)
            resolved.push_back({*command, Entry{false, parse_pattern(pattern), grant.windows}});
    }
    for (auto& [command, entry] : resolved) entries_[command].push_back(std::move(entry));
    return {};
}

Status AccessTable::check(std::string_view command, const Caller& caller) const {
    auto it = entries_.find(command);
    if (it != entries_.end()) {
        for (const Entry& entry : it->second) {
            bool window_ok = false;
            for (const auto& w : entry.windows) window_ok = window_ok || w == caller.window;
            if (!window_ok) continue;
            if (entry.local && caller.local) return {};
            if (!entry.local && !caller.local && entry.pattern && caller.url &&
                same_origin(*entry.pattern, *caller.url))
                return {};
        }
    }
    return Error{not_allowed_text(command)};
}

}  // namespace tavori
