// The page commands: argument decoding and the answers that need no platform.
#pragma once

#include "app_badge.h"
#include "result.h"
#include "update_finish.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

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
