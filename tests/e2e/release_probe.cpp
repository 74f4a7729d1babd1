// One release check as the update manager makes it, against any manifest URL: fetch_release, then
// download (which verifies) when there is an update. Prints one line and exits 0 whatever came of
// it, so that the end-to-end tests read the outcome from standard output:
//   none | update <version> <size in bytes> | error: <text>
//
// release-probe MANIFEST_URL RUNNING_VERSION appimage|deb PUBKEY_BASE64
//               [--connect-timeout SECONDS] [--stall-limit SECONDS] [--package-ceiling BYTES]
//               [--password-for ORIGIN [--password-later]]
//
// With --password-for, the user name and the password are read from the first two lines of standard
// input and given for that origin alone, as the user gives them in the window. With --password-later
// the password is not handed over within the request's call but from the loop afterwards, as one
// that the desktop's password store had to look for.
#include "release_fetch.h"
#include "server_passwords.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using namespace tavori;

namespace {

int usage() {
    std::cerr << "usage: release-probe MANIFEST_URL RUNNING_VERSION appimage|deb PUBKEY_BASE64 "
                 "[--connect-timeout SECONDS] [--stall-limit SECONDS] [--package-ceiling BYTES] "
                 "[--password-for ORIGIN [--password-later]]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    std::string_view kind_name = argv[3];
    if (kind_name != "appimage" && kind_name != "deb") return usage();
    InstallKind kind = kind_name == "deb" ? InstallKind::Deb : InstallKind::AppImage;
    FetchLimits limits;
    std::shared_ptr<ServerPasswords> passwords;
    bool later = false;
    for (int i = 5; i < argc; i += 2) {
        std::string_view option = argv[i];
        if (option == "--password-later") {
            later = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (option == "--password-for") {
            auto origin = http_origin_of(argv[i + 1]);
            if (!origin) return usage();
            ServerPassword given;
            if (!std::getline(std::cin, given.user) || !std::getline(std::cin, given.password)) return usage();
            passwords = std::make_shared<ServerPasswords>(origin);
            passwords->remember(*origin, "", std::move(given));
            continue;
        }
        long long value = std::strtoll(argv[i + 1], nullptr, 10);
        if (value <= 0) return usage();
        if (option == "--connect-timeout")
            limits.connect_timeout_s = static_cast<long>(value);
        else if (option == "--stall-limit")
            limits.stall_seconds = static_cast<long>(value);
        else if (option == "--package-ceiling")
            limits.max_package_bytes = static_cast<std::uint64_t>(value);
        else
            return usage();
    }
    if (later && !passwords) return usage();
    if (passwords) {
        limits.server_password = [passwords, later](std::string_view url, std::string_view realm,
                                                    GCancellable* cancellable, PasswordFound found) {
            if (!later) return passwords->for_request(url, realm, cancellable, std::move(found));
            // Found at once, told from the loop of the requesting thread's context.
            passwords->for_request(url, realm, cancellable, [found](std::optional<ServerPassword> password) {
                struct Later {
                    PasswordFound found;
                    std::optional<ServerPassword> password;
                };
                GSource* idle = g_idle_source_new();
                g_source_set_callback(
                    idle,
                    [](gpointer data) -> gboolean {
                        std::unique_ptr<Later> later(static_cast<Later*>(data));
                        later->found(std::move(later->password));
                        return G_SOURCE_REMOVE;
                    },
                    new Later{found, std::move(password)}, nullptr);
                g_source_attach(idle, g_main_context_get_thread_default());
                g_source_unref(idle);
            });
        };
    }
    UpdateSettings settings{argv[4], true};

    auto release = fetch_release(argv[1], argv[2], kind, settings, "", limits);
    if (!release) {
        std::cout << "error: " << release.error().text << std::endl;
        return 0;
    }
    if (!*release) {
        std::cout << "none" << std::endl;
        return 0;
    }
    auto bytes = download(**release, limits);
    if (!bytes) {
        std::cout << "error: " << bytes.error().text << std::endl;
        return 0;
    }
    std::cout << "update " << (*release)->version << " " << bytes->size() << std::endl;
    return 0;
}
