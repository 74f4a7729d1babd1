// Shared helpers of the fuzz targets: the fuzzer's bytes as text, and split into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavori::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits at each "\n%%\n": targets that take several texts read them from one input this way, so
// that a corpus file stays readable and every part can be any text that lacks the separator.
inline std::vector<std::string_view> parts_of(std::string_view text, std::size_t count) {
    constexpr std::string_view separator = "\n%%\n";
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        std::size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
    parts.push_back(text);
    parts.resize(count);
    return parts;
}

}  // namespace tavori::fuzz
