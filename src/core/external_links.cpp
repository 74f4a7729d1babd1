/*
 * Hands links and folders to xdg-open in a child process. open_external parses its text and checks
 * the scheme, open_folder turns a path into a URI, and both end in start_opener. That takes a
 * snapshot of the environment, filters it through opener_environment and spawns the child with the
 * result. A refused link or a failed start is dropped silently.
 */
#include "external_links.h"

#include "glib_ptr.h"
#include "url.h"
#include "utf8.h"

#include <glib.h>

#include <vector>

namespace tavori {

namespace {

// Splits at ':', drops empty entries and those under the image directory (a plain text prefix).
std::string filter_path_list(const std::string& value, const std::string& image_dir) {
    std::string out;
    std::string::size_type start = 0;
    while (start <= value.size()) {
        auto end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        std::string entry = value.substr(start, end - start);
        // With the image at /tmp/img, "/tmp/img/usr/bin:/usr/bin" becomes "/usr/bin"; the entries
        // that stay keep their order.
        if (!entry.empty() && entry.compare(0, image_dir.size(), image_dir) != 0) {
            if (!out.empty()) out += ':';
            out += entry;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

// The comparison is exact, so a scheme in upper case does not match.
bool is_openable_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

Environment opener_environment(const Environment& ours) {
    Environment child = ours;
    auto appdir = ours.find("APPDIR");
    if (appdir == ours.end() || !is_utf8(appdir->second)) return child;
    const std::string& image_dir = appdir->second;

    static const char* const removed[] = {
        "LD_LIBRARY_PATH", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GIO_MODULE_DIR",
        "GIO_EXTRA_MODULES", "GSETTINGS_SCHEMA_DIR", "GTK_DATA_PREFIX", "GTK_EXE_PREFIX",
        "GTK_PATH", "GTK_IM_MODULE_FILE", "GTK_THEME",
    };
    // These go whatever their values are, even when they point outside the image.
    for (const char* name : removed) child.erase(name);

    // Lists like these can mix the image's directories with the system's, so they are filtered,
    // not removed: the search for xdg-open still needs PATH.
    for (const char* name : {"PATH", "XDG_DATA_DIRS"}) {
        auto it = ours.find(name);
        if (it == ours.end() || !is_utf8(it->second)) continue;
        child[name] = filter_path_list(it->second, image_dir);
    }
    return child;
}

Environment current_environment() {
    Environment ours;
    auto environ_list = adopt(g_get_environ());
    for (gchar** e = environ_list.get(); e && *e; ++e) {
        std::string entry(*e);
        // Splits at the first "=", so a value may contain more of them. For a repeated name
        // emplace keeps the first entry.
        auto eq = entry.find('=');
        if (eq != std::string::npos) ours.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return ours;
}

// All strings are in place before the first pointer is taken. A growing vector moves its strings,
// and a short string holds its bytes inside itself, so earlier pointers would dangle.
EnvironmentBlock::EnvironmentBlock(const Environment& environment) {
    for (const auto& [name, value] : environment) strings_.push_back(name + "=" + value);
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}

namespace {

// Starts "xdg-open TARGET" without the AppImage runtime's environment, reaped by a watch.
void start_opener(std::string target) {
    // Must stay alive until the spawn call returns, since envp.get() points into it.
    EnvironmentBlock envp(opener_environment(current_environment()));
    char* argv[] = {const_cast<char*>("xdg-open"), target.data(), nullptr};
    GPid pid = 0;
    // The search for xdg-open uses the child's PATH; the child is reaped by a watch and never waited for.
    // It shares our standard streams, so that a browser's complaints land where ours do.
    if (g_spawn_async(nullptr, argv, envp.get(),
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_DO_NOT_REAP_CHILD |
                                               G_SPAWN_CHILD_INHERITS_STDIN),
                      nullptr, nullptr, &pid, nullptr)) {
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the reaping to us; without this watch the finished
        // child would stay a zombie. The callback runs from the main loop.
        g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    }
}

}  // namespace

void open_external(std::string_view text) {
    auto url = parse_url(text);
    if (!url || !is_openable_scheme(url->scheme)) return;
    // The opener gets the parsed URL's text, not the caller's input.
    start_opener(url->text);
}

void open_folder(const std::string& directory) {
    // g_filename_to_uri gives null for a path that is not absolute, and then nothing is started.
    if (auto uri = adopt(g_filename_to_uri(directory.c_str(), nullptr, nullptr))) start_opener(uri.get());
}

}  // namespace tavori
