#include "assets.h"

#include "embedded.h"

namespace tavori {

const AssetTable& embedded_assets() {
    static const AssetTable table = {
        {"/index.html", {embedded::page_index_html(), "text/html"}},
    };
    return table;
}

std::optional<Asset> lookup_asset(const AssetTable& assets, std::string_view path) {
    std::string p(path);
    for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
        auto it = assets.find(candidate);
        if (it != assets.end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace tavori
