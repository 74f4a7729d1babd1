// What a release check finds, and the settings that prove it: the shared vocabulary of the
// manifest reader, the signature check, the installer and the update manager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// A package as downloaded: held in memory in one buffer from download to installation.
using Bytes = std::vector<std::uint8_t>;

// The kind of the running copy, from the package kind marker. Only these two can update.
enum class InstallKind : std::uint8_t { AppImage = 0, Deb = 1 };

// "AppImage" or "Deb", as the ready line on standard error names it.
constexpr std::string_view install_kind_text(InstallKind kind) {
    return kind == InstallKind::Deb ? "Deb" : "AppImage";
}

// Compiled in; the same for every check of a process.
struct UpdateSettings {
    std::string pubkey;                  // Base64 of a whole minisign public-key file
    bool require_signed_version = true;  // a signature must name the version it was made for
};

// A release newer than the running copy, as the manifest described it.
struct AvailableUpdate {
    std::string current_version;         // the running version
    std::string version;                 // canonical semantic-version text, no leading "v"
    std::optional<std::string> date;     // "pub_date" as given (already checked as RFC 3339)
    std::optional<std::string> notes;
    std::string download_url;            // the chosen entry's "url"
    std::string signature;               // the chosen entry's "signature" (Base64 of a .minisig file)
    std::string raw_manifest;            // the body as received
    std::string install_path;            // the file an AppImage installation replaces
    UpdateSettings settings;             // so that verification can run again without the network
};

}  // namespace tavori
