#include "spelling.h"

#include <algorithm>
#include <string_view>

namespace tavori {

namespace {

// The language and territory of a locale name, without its codeset and modifier; empty when it
// names no language.
std::string language_of(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    // Dictionary names are letters, digits, '_' and '-'; anything else is no locale name.
    for (char c : locale) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (!fits) return {};
    }
    return std::string(locale);
}

}  // namespace

std::vector<std::string> spelling_languages(const std::optional<std::string>& language,
                                            const std::optional<std::string>& lang) {
    std::vector<std::string> out;
    auto add = [&](std::string_view locale) {
        std::string name = language_of(locale);
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    if (language) {
        std::string_view rest = *language;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    if (lang) add(*lang);
    return out;
}

}  // namespace tavori
