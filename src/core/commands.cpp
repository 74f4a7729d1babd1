#include "commands.h"

#include "config.h"

#include <nlohmann/json.hpp>

namespace tavori {

namespace {

using nlohmann::json;

// The shapes an option member may have. has_type tests for them and type_name words them, so a new
// value needs a case in both.
enum class Type { string, boolean, int32, object, string_array, object_array };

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
        // Signed and unsigned integers land here. An id of 3000000000 is therefore reported as "a
        // number, expected a 32-bit integer".
        default: return "a number";
    }
}

bool has_type(const json& v, Type t) {
    switch (t) {
        case Type::string: return v.is_string();
        case Type::boolean: return v.is_boolean();
        case Type::object: return v.is_object();
        case Type::int32:
            // The unsigned test has to come first, because is_number_integer is true for unsigned
            // values too. Read as int64, 18446744073709551615 would become -1 and pass the range
            // check below.
            if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 2147483647u;
            if (v.is_number_integer()) {
                auto n = v.get<std::int64_t>();
                return n >= -2147483648LL && n <= 2147483647LL;
            }
            // Floating-point numbers end here, even whole ones: 1.0 is refused.
            return false;
        case Type::string_array:
        case Type::object_array:
            if (!v.is_array()) return false;
            // An empty array passes as either kind.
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
    // The arguments may be any JSON value, such as null or an array. The key must be known to
    // exist before the lookup below, since operator[] on a const object has no defined result for
    // a missing key.
    if (!args.is_object() || !args.contains("options"))
        return invalid_args("options", command, "command notify missing required key options");
    const json& options = args["options"];
    if (!options.is_object())
        return invalid_args("options", command,
                            std::string("invalid type: ") + json_kind(options) + ", expected an object");
    // Walks the table, not the object: a member the table does not list is ignored, and the first
    // mismatch in table order is the one reported.
    for (const Member& m : kOptionMembers) {
        auto it = options.find(m.name);
        if (it == options.end() || it->is_null()) continue;
        if (!has_type(*it, m.type))
            return invalid_args("options", command,
                                std::string("invalid type for `") + m.name + "`: " + json_kind(*it) +
                                    ", expected " + type_name(m.type));
    }
    // After the table check, a member that is not a string here can only be absent or null, and
    // both give nullopt. An empty string stays a value.
    auto text = [&](const char* name) -> std::optional<std::string> {
        auto it = options.find(name);
        if (it == options.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::optional<std::int32_t> id;
    // The table check has already shown that the number fits in 32 bits, so nothing is cut off.
    if (auto it = options.find("id"); it != options.end() && it->is_number_integer()) id = it->get<std::int32_t>();
    // Filled by position: the order must match the fields of NotificationRequest.
    return NotificationRequest{text("title"), text("body"), text("icon"), text("sound"), id};
}

}  // namespace

Result<Command> decode_command(std::string_view name, std::string_view args_json) {
    json args = json::object();
    if (!args_json.empty()) {
        args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
        if (args.is_discarded()) return Error{"invalid args: the arguments are not JSON"};
    }
    if (name == "quit") return Command{CommandKind::quit, {}, {}};
    if (name == "update_status") return Command{CommandKind::update_status, {}, {}};
    if (name == "check_for_updates") return Command{CommandKind::check_for_updates, {}, {}};
    if (name == "finish_update") return Command{CommandKind::finish_update, {}, {}};
    if (name == "plugin:notification|is_permission_granted") return Command{CommandKind::is_permission_granted, {}, {}};
    if (name == "plugin:notification|request_permission") return Command{CommandKind::request_permission, {}, {}};
    if (name == kBadgeCommand) {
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
    nlohmann::ordered_json out;
    out["app"] = config::kPackageDescription;
    out["version"] = version;
    out["canUpdate"] = status.can_update;
    out["ready"] = status.ready ? nlohmann::ordered_json(*status.ready) : nlohmann::ordered_json(nullptr);
    out["finish"] = status.ready && status.finish ? nlohmann::ordered_json(update_finish_name(*status.finish))
                                                  : nlohmann::ordered_json(nullptr);
    return out.dump();
}

}  // namespace tavori
