/*
 * Takes a page's call from the bridge's dictionary to a typed command. read_bridge_call wraps the
 * message in views and measured lengths, caller_from_report turns the sender's report into a
 * Caller, and AccessTable::check weighs that caller against the grants. Only then do
 * check_arguments_length and decode_command look at the arguments, and the length check has to
 * come first because decoding sets no limit of its own. The one lasting state is the table's
 * entries, filled by add and read by check; the rest works on what it is handed. Answers go back
 * through bridge_result and bridge_error, which share one reply format.
 */
#include "page_calls.h"

#include "bridge_protocol.h"
#include "config.h"
#include "navigation.h"
#include "utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tavori {

// --- The call as received ---

namespace {

// The bridge's key for a document is a few random words; anything longer is not one.
constexpr std::size_t kMaxDocumentKey = 64;

// A string member, as a view into the value that holds it; `holder` keeps that value alive.
std::optional<std::string_view> text_member(GVariant* dictionary, const char* name, GPtr<GVariant>& holder) {
    // The lookup yields null both for a missing member and for one that is not a string, so the
    // two cases cannot be told apart by the caller. The view returned below points into this value
    // and dies with it.
    holder = adopt(g_variant_lookup_value(dictionary, name, G_VARIANT_TYPE_STRING));
    if (!holder) return std::nullopt;
    gsize size = 0;
    const char* text = g_variant_get_string(holder.get(), &size);
    return std::string_view(text, size);
}

// A missing member, or one that is not an unsigned 64-bit number, counts as 0, which leaves the
// text's own length to win the std::max in read_bridge_call. The clamp matters where size_t has 32
// bits: a plain cast would turn 4294967301 into 5 and let an enormous call look tiny.
std::size_t size_member(GVariant* dictionary, const char* name) {
    guint64 size = 0;
    if (!g_variant_lookup(dictionary, name, "t", &size)) return 0;
    return static_cast<std::size_t>(std::min<guint64>(size, SIZE_MAX));
}

// A text of the report: absent when it is longer than any call may carry.
std::optional<std::string> report_text(GVariant* dictionary, const char* name) {
    GPtr<GVariant> holder;
    auto text = text_member(dictionary, name, holder);
    // Measured on the view, before the copy, so an oversized text is never duplicated. A text of
    // exactly kMaxCallText units is still kept.
    if (!text || utf16_length(*text) > kMaxCallText) return std::nullopt;
    return std::string(*text);
}

GVariant* reply(bool ok, std::string_view text) {
    // A string of the message must be text; the answers are, but an error text may quote the page.
    std::string owned = is_utf8(text) ? std::string(text) : text_from_bytes(text);
    // g_variant_new requires valid UTF-8 for a string, which is what the conversion above
    // guarantees. It copies the characters, so `owned` may go out of scope afterwards.
    return g_variant_new(bridge::kReplyType, ok, owned.c_str());
}

}  // namespace

std::optional<BridgeCall> read_bridge_call(GVariant* parameters) {
    // Any other type is refused as a whole, since the lookups below work on dictionaries only.
    // Past this point nothing fails: a bad member merely leaves its field empty.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    BridgeCall call;
    // The view points at characters held by the GVariant, not by the BridgeCall, so it stays valid
    // when the call is returned or moved, as long as command_value goes along with it.
    call.command = text_member(parameters, bridge::kCommand, call.command_value).value_or(std::string_view());
    // The larger number wins, so a reported size can raise the length but never hide a long text:
    // 3000000 units sent with a reported 10 count as 3000000, and a withheld text reported as
    // 2000000 counts as 2000000.
    call.command_length = std::max(utf16_length(call.command), size_member(parameters, bridge::kCommandSize));
    call.arguments = text_member(parameters, bridge::kArguments, call.arguments_value).value_or(std::string_view());
    call.arguments_length = std::max(utf16_length(call.arguments), size_member(parameters, bridge::kArgumentsSize));
    gboolean top = FALSE;
    // The lookup fails on a missing or non-boolean member, and the call then counts as a frame's,
    // which caller_from_report never makes local.
    call.report.top = g_variant_lookup(parameters, bridge::kTop, "b", &top) && top;
    call.report.origin = report_text(parameters, bridge::kOrigin).value_or("");
    call.report.document_origin = report_text(parameters, bridge::kDocumentOrigin);
    call.report.url = report_text(parameters, bridge::kUrl).value_or("");
    GPtr<GVariant> holder;
    auto document = text_member(parameters, bridge::kDocument, holder);
    // Counted in bytes, and 64 itself still fits. A longer key is dropped whole rather than cut,
    // since a shortened key would name no document or the wrong one.
    if (document && document->size() <= kMaxDocumentKey) call.document = std::string(*document);
    return call;
}

GVariant* bridge_result(std::string_view json) { return reply(true, json); }
GVariant* bridge_error(std::string_view text) { return reply(false, text); }

// --- Who may call ---

namespace {

// Each identifier here needs a row in command_for_permission. AccessTable::add refuses a whole
// grant over a single unknown one, so a name added only here would cost both grants every command.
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

// Whole fields are compared, so a subdomain, another port or another scheme is a different origin.
// Paths play no part.
bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

std::optional<std::string> command_for_permission(std::string_view permission) {
    // Built once, on the first call. The transparent std::less<> lets find take the string_view
    // without making a string of it.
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
    // With no remote patterns, add makes local entries only, one for each permission.
    return Grant{"default", {std::string(kMainWindow)}, true, {}, kPermissions};
}

std::optional<Grant> service_grant(std::string_view service_address) {
    auto url = parse_service_url(service_address);
    if (!url) return std::nullopt;
    // Only the origin of the service address is kept, so a path in it does not narrow the grant.
    // Each of the 8 permissions yields a local and a remote entry, 16 in all; the local ones
    // repeat the built-in grant's, which changes no answer because check stops at the first match.
    return Grant{"server", {std::string(kMainWindow)}, true, {serialize_origin(*url) + "/*"}, kPermissions};
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Caller caller_from_report(const CallReport& report) {
    // A document of another origin than the sender's came after it (the sender left and a page of
    // the service took its place): what it is says nothing about who sent the call.
    const bool refines = report.document_origin && *report.document_origin == report.origin;
    // If the chosen text does not parse, url stays empty and the caller matches no entry at all:
    // being local needs a url with the asset scheme, and a remote entry needs a url to compare.
    Caller caller{std::string(kMainWindow), false, parse_url(refines ? report.url : report.origin)};
    // Only the top document can be one of our own pages; a frame is always judged by its address.
    // A blob: document, top or frame, is judged by its own address, whose scheme is "blob", and so
    // matches no grant: it holds whatever text a script made it of, not a page that the service or
    // the program served, whatever origin it inherited from its maker.
    if (report.top && caller.url && caller.url->scheme == kAssetScheme) caller.local = true;
    return caller;
}

namespace {
// Without a '#', find gives npos and substr returns the whole address.
std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }
}  // namespace

bool top_call_matches_view(const CallReport& report, std::string_view view_address) {
    // True here means only that there is nothing to compare for a frame. It admits nothing;
    // AccessTable::check still decides.
    if (!report.top) return true;
    auto view = parse_url(view_address);
    auto claimed = parse_url(report.origin);
    if (!view || !claimed || serialize_origin(*view) != serialize_origin(*claimed)) return false;
    // This is the opposite of `refines` in caller_from_report, and the two must change together.
    // When the caller is judged by its origin alone, the origin compared above is all that has to
    // agree; otherwise the address counts too.
    if (!report.document_origin || *report.document_origin != report.origin) return true;
    auto address = parse_url(report.url);
    return address && without_fragment(address->text) == without_fragment(view->text);
}

Status check_arguments_length(std::string_view command, std::size_t length) {
    // 1048576 units pass and 1048577 are refused. The length to give is
    // BridgeCall::arguments_length, which also covers a text that was reported but not sent.
    if (length <= kMaxCallText) return {};
    return Error{"invalid args for command `" + std::string(command) + "`: the arguments are " +
                 std::to_string(length) + " characters of JSON; at most " + std::to_string(kMaxCallText) +
                 " are accepted"};
}

Status AccessTable::add(const Grant& grant) {
    // Resolve everything first so that a bad grant leaves the table as it was.
    std::vector<std::pair<std::string, Entry>> resolved;
    // Permissions are multiplied out into one entry per command for local pages and one per remote
    // pattern. A pattern that does not parse is no error: its entry is stored without an origin
    // and never matches.
    for (const auto& permission : grant.permissions) {
        auto command = command_for_permission(permission);
        if (!command) return Error{"invalid permission identifier '" + permission + "'"};
        if (grant.local) resolved.push_back({*command, Entry{true, std::nullopt, grant.windows}});
        for (const auto& pattern : grant.remote_patterns)
            resolved.push_back({*command, Entry{false, parse_pattern(pattern), grant.windows}});
    }
    // Entries of several grants pile up under the same command, and a single matching one is
    // enough, so a later grant can widen access but not narrow it.
    for (auto& [command, entry] : resolved) entries_[command].push_back(std::move(entry));
    return {};
}

// Refuses unless one entry matches in full: the window is listed, and both sides are local or both
// are remote with equal origins. An unknown command and a forbidden one get the same text, so the
// answer does not tell which commands exist.
Status AccessTable::check(std::string_view command, const Caller& caller) const {
    auto it = entries_.find(command);
    if (it != entries_.end()) {
        for (const Entry& entry : it->second) {
            bool window_ok = false;
            for (const auto& w : entry.windows) window_ok = window_ok || w == caller.window;
            if (!window_ok) continue;
            if (entry.local && caller.local) return {};
            // A local caller is kept away from remote entries even if its address would fit the
            // pattern. The tests for pattern and url must stand before same_origin, which
            // dereferences both.
            if (!entry.local && !caller.local && entry.pattern && caller.url &&
                same_origin(*entry.pattern, *caller.url))
                return {};
        }
    }
    return Error{not_allowed_text(command)};
}

// --- The command ---

namespace {

using nlohmann::json;

enum class Type { string, boolean, int32, object, string_array, object_array };

// One row of the table that decode_notify walks; supporting a further checked option takes a row
// there.
struct Member {
    const char* name;
    Type type;
};

// The notification options object: every member optional; null counts as absent.
const Member kOptionMembers[] = {
    {"id", Type::int32},          {"channelId", Type::string},   {"title", Type::string},
    {"body", Type::string},       {"schedule", Type::object},    {"largeBody", Type::string},
    {"summary", Type::string},    {"actionTypeId", Type::string}, {"group", Type::string},
    {"groupSummary", Type::boolean}, {"sound", Type::string},    {"inboxLines", Type::string_array},
    {"icon", Type::string},       {"largeIcon", Type::string},   {"iconColor", Type::string},
    {"attachments", Type::object_array}, {"extra", Type::object}, {"ongoing", Type::boolean},
    {"autoCancel", Type::boolean}, {"silent", Type::boolean},
};

const char* type_name(Type t) {
    switch (t) {
        case Type::string: return "a string";
        case Type::boolean: return "a boolean";
        case Type::int32: return "a 32-bit integer";
        case Type::object: return "an object";
        case Type::string_array: return "an array of strings";
        case Type::object_array: return "an array of objects";
    }
    // Reached only by a value outside the enum. The switch has no default, so that compilers can
    // warn when a new Type lacks its case.
    return "a value";
}

const char* json_kind(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::number_float: return "a floating-point number";
        // Signed and unsigned integers both end here. Floats are named apart above, so that a
        // refusal of 1.5 where an integer is expected does not read as "a number, expected a
        // 32-bit integer".
        default: return "a number";
    }
}

bool has_type(const json& v, Type t) {
    switch (t) {
        case Type::string: return v.is_string();
        case Type::boolean: return v.is_boolean();
        case Type::object: return v.is_object();
        case Type::int32:
            // The unsigned test must come first, because is_number_integer is also true for
            // unsigned values. Read as int64_t, 18446744073709551615 would become -1 and pass;
            // here it is refused, as is 2147483648.
            if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 2147483647u;
            if (v.is_number_integer()) {
                auto n = v.get<std::int64_t>();
                return n >= -2147483648LL && n <= 2147483647LL;
            }
            return false;
        case Type::string_array:
        case Type::object_array:
            // An empty array fits both array types; a single item of the wrong kind refuses the
            // whole array.
            if (!v.is_array()) return false;
            for (const auto& item : v)
                if (t == Type::string_array ? !item.is_string() : !item.is_object()) return false;
            return true;
    }
    return false;
}

Error invalid_args(std::string_view arg, std::string_view command, const std::string& reason) {
    return Error{"invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + reason};
}

Result<NotificationRequest> decode_notify(const json& args) {
    const char* const command = "notify";
    // Arguments of "null" parse to a JSON null, which is no object, and so get the missing-key
    // text. The contains test also protects the lookup below: operator[] on a const json requires
    // the key to exist.
    if (!args.is_object() || !args.contains("options"))
        return invalid_args("options", command, "command notify missing required key options");
    const json& options = args["options"];
    if (!options.is_object())
        return invalid_args("options", command,
                            std::string("invalid type: ") + json_kind(options) + ", expected an object");
    // Every listed member is checked, although only five reach the request, so a mistyped
    // "schedule" still refuses the call. Members not in the table are ignored.
    for (const Member& m : kOptionMembers) {
        auto it = options.find(m.name);
        if (it == options.end() || it->is_null()) continue;
        if (!has_type(*it, m.type))
            return invalid_args("options", command,
                                std::string("invalid type for `") + m.name + "`: " + json_kind(*it) +
                                    ", expected " + type_name(m.type));
    }
    auto text = [&](const char* name) -> std::optional<std::string> {
        auto it = options.find(name);
        if (it == options.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::optional<std::int32_t> id;
    // The loop above has already held an integer id to 32 bits, so this conversion loses nothing.
    // A null id passes that loop and is left out here.
    if (auto it = options.find("id"); it != options.end() && it->is_number_integer()) id = it->get<std::int32_t>();
    return NotificationRequest{text("title"), text("body"), text("icon"), text("sound"), id};
}

}  // namespace

Result<Command> decode_command(std::string_view name, std::string_view args_json) {
    json args = json::object();
    if (!args_json.empty()) {
        // The last argument turns exceptions off: malformed text comes back as a discarded value.
        // This runs for every command, so even "quit" is refused when its arguments are not JSON.
        args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
        if (args.is_discarded()) return Error{"invalid args: the arguments are not JSON"};
    }
    // These names must equal what command_for_permission gives. One known only here is refused by
    // AccessTable::check, and one known only there passes the check and ends at "not found" below.
    if (name == "quit") return Command{CommandKind::quit, {}, {}};
    if (name == "update_status") return Command{CommandKind::update_status, {}, {}};
    if (name == "check_for_updates") return Command{CommandKind::check_for_updates, {}, {}};
    if (name == "finish_update") return Command{CommandKind::finish_update, {}, {}};
    if (name == "plugin:notification|is_permission_granted") return Command{CommandKind::is_permission_granted, {}, {}};
    if (name == "plugin:notification|request_permission") return Command{CommandKind::request_permission, {}, {}};
    if (name == kBadgeCommand) {
        // Gets the JSON text itself rather than the parsed `args`.
        auto badge = decode_badge(args_json);
        if (!badge) return badge.error();
        return Command{CommandKind::set_badge, {}, *badge};
    }
    if (name == "plugin:notification|notify") {
        auto request = decode_notify(args);
        if (!request) return request.error();
        return Command{CommandKind::notify, std::move(*request), {}};
    }
    return Error{"command " + std::string(name) + " not found"};
}

std::string update_status_json(const UpdateStatus& status, std::string_view version) {
    // ordered_json keeps the order of insertion, where plain json would sort the keys. The dump
    // below throws on strings that are not UTF-8, so version and ready must be.
    nlohmann::ordered_json out;
    out["app"] = config::kPackageDescription;
    out["version"] = version;
    out["canUpdate"] = status.can_update;
    out["ready"] = status.ready ? nlohmann::ordered_json(*status.ready) : nlohmann::ordered_json(nullptr);
    // A finish without a ready version is written as null, so a page never sees a way to finish an
    // update that it is not also told is ready.
    out["finish"] = status.ready && status.finish ? nlohmann::ordered_json(update_finish_name(*status.finish))
                                                  : nlohmann::ordered_json(nullptr);
    return out.dump();
}

}  // namespace tavori
