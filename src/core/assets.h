// The pages this program carries inside itself, served to the window under the asset scheme.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

struct Asset {
    std::string_view bytes;
    std::string_view media_type;
};

using AssetTable = std::map<std::string, Asset, std::less<>>;

// The embedded assets of this build.
const AssetTable& embedded_assets();

// Looks the path up unchanged, then with ".html", then with "/index.html", and last the index page.
std::optional<Asset> lookup_asset(const AssetTable& assets, std::string_view path);

}  // namespace tavori
