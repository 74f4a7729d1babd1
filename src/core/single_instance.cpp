/*
 * Builds the bus name, object path and introspection XML by plain string work, and turns a
 * launch's arguments and working directory into valid UTF-8. The object path is computed from a
 * bus name, so a changed identifier changes both.
 */
#include "single_instance.h"

#include "utf8.h"

#include <unistd.h>

#include <cerrno>

namespace tavori {

std::string single_instance_bus_name(std::string_view identifier) {
    return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
    std::string path;
    // "a.b-c" becomes "/a/b_c"; ".a" becomes "/a", where an unconditional "/" would give "//a".
    if (bus_name.empty() || bus_name.front() != '.') path = "/";  // a leading "." becomes the "/" itself
    for (char c : bus_name) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

std::string single_instance_introspection_xml() {
    // The newer interface's method is the older one with one argument more.
    auto interface = [](std::string_view name, std::string_view more_arguments) {
        return "<interface name='" + std::string(name) + "'>"
               "<method name='" + std::string(kSingleInstanceMethod) + "'>"
               "<arg name='argv' type='as' direction='in'/>"
               "<arg name='cwd' type='s' direction='in'/>" +
               std::string(more_arguments) +
               "</method>"
               "</interface>";
    };
    return "<node>" + interface(kSingleInstanceInterface, "") +
           interface(kSingleInstanceActivationInterface, "<arg name='platform_data' type='a{sv}' direction='in'/>") +
           "</node>";
}

std::vector<std::string> arguments_as_text(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(text_from_bytes(argv[i]));
    return out;
}

std::string current_directory_text() {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) return text_from_bytes(buffer.c_str());
        // ERANGE means the path did not fit, so the buffer doubles from 256 bytes. Any other
        // error, or a failure with more than 1 MiB, gives up.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tavori
