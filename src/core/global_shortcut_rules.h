// The plain decisions of the desktop-wide shortcut: which mechanism a session gets, and how the
// desktop's shortcut portal (org.freedesktop.portal.GlobalShortcuts) is spoken to and understood.
// No bus and no display here: global_shortcut_portal.cpp does the talking.
#pragma once

#include "activation.h"
#include "result.h"
#include "shortcut.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// An X11 session grabs the keys on the X server; a Wayland session never lets a client see keys
// meant for others, so it asks the desktop through its portal.
enum class ShortcutMechanism { x11_grab, portal };

// The mechanism for the session's display, or why there is none (a display that is neither, such
// as GTK's HTML5 backend).
Result<ShortcutMechanism> shortcut_mechanism(DisplayKind display);

// The id under which the portal knows our one shortcut, and what the desktop shows the user.
inline constexpr std::string_view kPortalShortcutId = "quick-add";
inline constexpr std::string_view kPortalShortcutDescription = "Quick add to Tavori";

// The trigger in the portal's notation (the XDG shortcuts format): "CTRL+ALT+space".
std::string portal_trigger(const Shortcut& shortcut);

// Where the portal will put the Request object of a call made with handle_token `token` by the
// connection `unique_name` (":1.42" gives ".../request/1_42/TOKEN"), so that its Response signal can
// be subscribed to before the call is made.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

// The outcome of CreateSession's Response: its code (0 success, 1 cancelled, 2 ended otherwise) and
// the "session_handle" it carried, if any.
Result<std::string> read_session_response(std::uint32_t code, const std::optional<std::string>& session_handle);

// The outcome of BindShortcuts' Response: its code and the ids of the shortcuts it reports bound.
// Success only when ours is among them: a desktop may bind some of what was asked for and leave the
// rest.
Status read_bind_response(std::uint32_t code, const std::vector<std::string>& bound_ids,
                          std::string_view wanted_id = kPortalShortcutId);

// The text for a failed portal call, from its D-Bus error name and message: a desktop without the
// portal (nobody owns the name, or the portal there lacks the interface) is said so plainly.
std::string portal_call_error_text(std::string_view dbus_error_name, std::string_view message);

}  // namespace tavori
