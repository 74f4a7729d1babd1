// What a release is and how the home server describes it: the order of versions (Semantic
// Versioning 2.0.0), the release manifest that the home server publishes at
// "api/linux-app/latest.json" (where it is, what it says, which entry applies to this copy, whether a
// download stays on the home server), and what a release check finds with the settings that prove
// it: the shared vocabulary of the manifest reader, the signature check, the installer and the update
// manager. Plain logic: the network is in release_fetch.h.
#pragma once

#include "result.h"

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

// --- Versions: parsing, canonical text and precedence ---

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build-metadata identifiers, in order

    // "1.5.0-beta.2+build.7"
    std::string text() const;
};

// Strict: no leading zeros in numeric parts, no empty identifiers, nothing around the version. Leading
// "v"s are the caller's business. The error says what is wrong.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: <0, 0 or >0. Versions that differ only in build metadata are ordered by it, identifier
// by identifier (numeric ones numerically and below alphanumeric ones, then by count), as a tie-break.
int compare_semver(const SemVer& a, const SemVer& b);

// Equal in all five parts.
bool same_semver(const SemVer& a, const SemVer& b);

// Removes any number of leading "v" characters.
std::string_view without_leading_v(std::string_view text);

// --- The release manifest ---

inline constexpr std::string_view kManifestPath = "api/linux-app/latest.json";

// The service origin joined with kManifestPath by relative-reference resolution (RFC 3986). Not https:
// "The configured updater endpoint must use a secure protocol like `https`.".
Result<std::string> manifest_url(std::string_view origin);

// The platform keys looked up for a copy, in order: "linux-x86_64-deb" or "linux-x86_64-appimage",
// then "linux-x86_64".
std::vector<std::string> platform_keys(InstallKind kind);

// What an answer to the manifest request means for a copy running `running_version`: no update
// (204, or a release that is not strictly newer), an update, or an error with the exact texts of the
// update service (status outside 2xx: "Could not fetch a valid release JSON from the remote").
Result<std::optional<AvailableUpdate>> release_from_response(int status, std::string_view body,
                                                             std::string_view running_version, InstallKind kind,
                                                             const UpdateSettings& settings,
                                                             std::string_view install_path);

// An RFC 3339 date-time ("2026-12-14T09:30:00Z", "...+01:00", fractions allowed). The error is the
// date parser's text.
Status check_rfc3339(std::string_view text);

// The home-server test: the download URL's scheme, host and port (the default port standing for an
// absent one) equal the origin's. Otherwise "the update is at {url}, not on the home server" with the
// URL in its normalised form. Schemes without a host-based origin never pass.
Status on_home_server(std::string_view download_url, std::string_view origin);

}  // namespace tavori
