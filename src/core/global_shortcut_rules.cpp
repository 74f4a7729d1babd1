/*
 * Turns a shortcut into the strings the portal takes, and the portal's answers into a value or a
 * short error text. The functions share no state and can be called in any order. Both response
 * readers test the code first and look at what came with it only when it is 0.
 */
#include "global_shortcut_rules.h"

#include <array>

namespace tavori {

namespace {

constexpr std::string_view kRequestRoot = "/org/freedesktop/portal/desktop/request/";

std::string_view response_failure(std::uint32_t code) {
    // 1 is the user's "no" in the desktop's own dialog; anything else is the desktop's trouble.
    return code == 1 ? "the desktop declined it" : "the desktop's shortcut service failed";
}

}  // namespace

Result<ShortcutMechanism> shortcut_mechanism(DisplayKind display) {
    switch (display) {
        case DisplayKind::x11: return ShortcutMechanism::x11_grab;
        case DisplayKind::wayland: return ShortcutMechanism::portal;
        case DisplayKind::other: break;
    }
    // Reached through the break for other, and by a value outside the enumerators.
    return Error{"this display has no desktop-wide shortcuts"};
}

std::string portal_trigger(const Shortcut& shortcut) {
    std::string out;
    // The format's modifier names, in its own order.
    constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> names{
        {{kControl, "CTRL"}, {kAlt, "ALT"}, {kShift, "SHIFT"}, {kSuper, "LOGO"}}};
    // Names follow the table's order: kShift with kControl gives "CTRL+SHIFT+space". Each brings
    // its own plus sign, so without modifiers the result is just "space".
    for (const auto& [bit, name] : names) {
        if (shortcut.modifiers & bit) {
            out += name;
            out += '+';
        }
    }
    // Every Key needs a case here, or the trigger would end without a key.
    switch (shortcut.key) {
        case Key::space: out += "space"; break;
    }
    return out;
}

std::string portal_request_path(std::string_view unique_name, std::string_view token) {
    std::string sender(unique_name);
    // An object path element may hold only letters, digits and underscores, hence no colon or
    // dots. The token goes in unchanged, so it must keep to those characters too.
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kRequestRoot) + sender + "/" + std::string(token);
}

Result<std::string> read_session_response(std::uint32_t code, const std::optional<std::string>& session_handle) {
    if (code != 0) return Error{std::string(response_failure(code))};
    // Code 0 alone is not enough: a session handle that is returned is never empty.
    if (!session_handle || session_handle->empty()) return Error{"the desktop's shortcut service gave no session"};
    return *session_handle;
}

Status read_bind_response(std::uint32_t code, const std::vector<std::string>& bound_ids, std::string_view wanted_id) {
    if (code != 0) return Error{std::string(response_failure(code))};
    for (const std::string& id : bound_ids)
        if (id == wanted_id) return {};
    return Error{"the desktop left it unbound"};
}

// The name must match exactly. For the five listed names the message is dropped; for the rest it
// is kept after the colon.
std::string portal_call_error_text(std::string_view dbus_error_name, std::string_view message) {
    constexpr std::array<std::string_view, 5> absent{
        "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
        "org.freedesktop.DBus.Error.UnknownObject"};
    for (std::string_view name : absent)
        if (dbus_error_name == name) return "the desktop has no shortcut portal";
    return "the desktop's shortcut service failed: " + std::string(message);
}

}  // namespace tavori
