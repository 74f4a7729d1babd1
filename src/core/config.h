// Everything that identifies this build, compiled in (see config.cpp.in).
#pragma once

#include <string_view>

namespace tavori::config {

inline constexpr std::string_view kProductName = "Tavori";
inline constexpr std::string_view kProgramFileName = "tavori";
inline constexpr std::string_view kPackageDescription = "Tavori for Linux";

extern const std::string_view version;     // TAVORI_VERSION, a semantic version
extern const std::string_view identifier;  // TAVORI_IDENTIFIER, reverse-domain
extern const std::string_view service_url; // TAVORI_URL as given to the build, untrimmed
extern const std::string_view pubkey;      // TAVORI_PUBKEY, Base64 of a minisign public-key file
extern const std::string_view build_locale_directory;  // the build tree's catalogues; empty when packaged
extern const std::string_view build_extension_directory;  // the build tree's page-process half of the
                                                          // bridge; empty when packaged

}  // namespace tavori::config
