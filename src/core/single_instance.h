// The names under which the running copy serves later launches on the session bus. Another build
// of the program hands over to this one only if every name, type and argument here matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavori {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

// The same method with a third argument, the later launch's platform data (a{sv}: the launcher's
// tokens under kActivationTokenKey and kStartupIdKey, strings; other keys are ignored), on an
// interface of its own on the same object. Copies from before it lack this interface and answer
// the call with UnknownMethod; a later launch then makes the older call, which every copy serves.
inline constexpr std::string_view kSingleInstanceActivationInterface = "org.SingleInstance.DBus2";

// The identifier followed by ".SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);

// The bus name with "." as "/" and "-" as "_", under a leading "/".
std::string single_instance_object_path(std::string_view bus_name);

// The introspection data of the served object: the method, argv (as) and cwd (s), both in; then
// the second interface, whose method adds platform_data (a{sv}), in.
std::string single_instance_introspection_xml();

// A launch's arguments as they travel to the running copy.
std::vector<std::string> arguments_as_text(int argc, char** argv);

// The working directory as text, or "" when it cannot be determined.
std::string current_directory_text();

}  // namespace tavori
