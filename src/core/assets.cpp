#include "assets.h"

#include "embedded.h"
#include "page_texts.h"

namespace tavori {

const AssetTable& embedded_assets() {
    // In the user's language, made when a page first asks: translations are bound by then.
    static const std::string index = localized_no_service_page(embedded::page_index_html());
    static const AssetTable table = {
        {"/index.html", {index, "text/html"}},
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
