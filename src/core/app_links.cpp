#include "app_links.h"

#include <glib.h>

namespace tavori {

namespace {

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The service URL without query or fragment, ending in "/", so that PATH goes below it.
std::string base_of(const Url& service) {
    std::string base = service.text.substr(0, service.text.find_first_of("?#"));
    if (base.empty() || base.back() != '/') base += '/';
    return base;
}

// Percent-encoded dots are dots to the server and to the engine's path normalisation.
std::string decode_dots(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
            (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            out += '.';
            i += 2;
        } else {
            out += segment[i];
        }
    }
    return out;
}

bool safe_text(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

// Whether PATH (the part of the link before any query or fragment) stays below the service URL.
bool safe_path(std::string_view path) {
    if (!safe_text(path)) return false;
    for (std::string_view hidden : {"%2f", "%5c"})
        for (std::size_t i = 0; i + hidden.size() <= path.size(); ++i)
            if (starts_with_ascii_case(path.substr(i), hidden)) return false;
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        const bool last = end == std::string_view::npos;
        if (last) end = path.size();
        const std::string segment = decode_dots(path.substr(start, end - start));
        // A trailing slash is a path of its own ("today/"); an empty segment anywhere else is not.
        if (segment.empty() && !(last && !first)) return false;
        if (segment == "." || segment == "..") return false;
        // What the desktop reads as the link's host: a name with dots, a port or credentials would
        // name another server to anyone who takes the link for an address.
        if (first && segment.find_first_of(".:@") != std::string::npos) return false;
        first = false;
        if (last) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> link_destination(std::string_view argument, const Url& service) {
    const std::string prefix = std::string(kLinkScheme) + ":";
    if (!starts_with_ascii_case(argument, prefix)) return std::nullopt;
    const std::string start_page = service.text;
    std::string_view rest = argument.substr(prefix.size());
    if (rest.substr(0, 2) != "//") return start_page;
    rest.remove_prefix(2);
    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    const std::string_view path = rest.substr(0, path_end);
    const std::string_view tail = rest.substr(path_end);
    if (path.empty() && tail.empty()) return start_page;
    if ((!path.empty() && !safe_path(path)) || !safe_text(tail)) return start_page;

    // Whatever the checks above missed, the address must still be of the service's origin and
    // below its path, as the parser reads it.
    const std::string base = base_of(service);
    auto joined = parse_url(base + std::string(path) + std::string(tail));
    if (!joined || serialize_origin(*joined) != serialize_origin(service) || joined->text.rfind(base, 0) != 0)
        return start_page;
    return joined->text;
}

std::optional<std::string> link_in_arguments(const std::vector<std::string>& argv, const Url& service) {
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (auto destination = link_destination(argv[i], service)) return destination;
    return std::nullopt;
}

}  // namespace tavori
