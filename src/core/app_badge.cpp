#include "app_badge.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tavori {

namespace {

Error refused(std::string_view why) {
    return Error{std::string(kBadgeRefusalPrefix) + "Failed to execute 'setAppBadge' on 'Navigator': " + std::string(why)};
}

}  // namespace

Result<Badge> decode_badge(std::string_view args_json) {
    using nlohmann::json;
    json args = json::object();
    if (!args_json.empty()) {
        args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
        if (args.is_discarded()) return Error{"invalid args: the arguments are not JSON"};
    }
    if (args.is_null()) args = json::object();
    if (!args.is_object()) return refused("The arguments are not an object.");
    auto type = args.find("type");
    if (type == args.end() && !args.contains("contents")) return Badge{Badge::Kind::dot, 0};
    if (type == args.end() || !type->is_string()) return refused("The value's type is not given.");
    if (*type == "undefined") return Badge{Badge::Kind::dot, 0};
    auto contents = args.find("contents");
    if (*type != "number" || contents == args.end()) return refused("The value is not a number.");
    // A page's NaN and infinities reach us as null.
    if (!contents->is_number()) return refused("The value is not a finite number.");
    if (contents->is_number_float()) {
        const double value = contents->get<double>();
        if (!std::isfinite(value)) return refused("The value is not a finite number.");
        if (value < 0) return refused("The value is negative.");
        if (std::trunc(value) != value) return refused("The value is not a whole number.");
        // A page writes every whole number below 10^21 without an exponent, so this one is beyond
        // the largest count.
        return refused("The value is too large.");
    }
    if (contents->is_number_integer() && !contents->is_number_unsigned() && contents->get<std::int64_t>() < 0)
        return refused("The value is negative.");
    const std::uint64_t value = contents->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kLargestBadge)) return refused("The value is too large.");
    if (value == 0) return Badge{};
    return Badge{Badge::Kind::count, static_cast<std::int64_t>(value)};
}

std::string launcher_entry_uri(PackageKind kind) {
    // An AppImage copy is known by the entry it writes at each start (see app_menu); every other
    // copy by the entry its package installs, which a build tree shares.
    return kind == PackageKind::appimage ? "application://Tavori.desktop" : "application://tavori.desktop";
}

LauncherEntryProperties launcher_entry_properties(const Badge& badge) {
    switch (badge.kind) {
        case Badge::Kind::none: return {0, false};
        case Badge::Kind::dot: return {0, true};
        case Badge::Kind::count: return {badge.count, true};
    }
    return {};
}

}  // namespace tavori
