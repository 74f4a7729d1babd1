// Links that open in the app: the desktop hands tavori://PATH to the program (a later launch carries it
// to the running copy), and the window shows that path of the service. A link can only ever lead into
// the service: whatever would lead elsewhere leads to its start page.
#pragma once

#include "url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// The scheme the program is registered for with the desktop (x-scheme-handler/tavori).
inline constexpr std::string_view kLinkScheme = "tavori";

// The address a link opens: the service URL joined with PATH, its query and fragment kept. A link
// that names a host, a port or credentials, steps out of the path (".." or "." segments, encoded or
// not), hides a slash (backslashes, "%2F", "%5C", empty segments) or carries spaces or control
// characters leads to the service's start page instead. Nothing for an argument that is not a link
// of ours (any other scheme, or no scheme).
std::optional<std::string> link_destination(std::string_view argument, const Url& service);

// The first argument after the program's own name that is a link of ours, as link_destination
// gives it.
std::optional<std::string> link_in_arguments(const std::vector<std::string>& argv, const Url& service);

}  // namespace tavori
