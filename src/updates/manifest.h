// The release manifest that the home server publishes at "api/linux-app/latest.json": where it is,
// what it says, which entry applies to this copy, and whether a download stays on the home server.
// Plain logic: the network is in release_fetch.h.
#pragma once

#include "release.h"
#include "result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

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
