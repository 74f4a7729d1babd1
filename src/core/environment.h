// A variable of the program's environment, as a value the plain logic can take: unset is nullopt,
// which the logic tells apart from set-but-empty.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tavori {

inline std::optional<std::string> environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace tavori
