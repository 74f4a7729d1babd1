// Semantic Versioning 2.0.0: parsing, canonical text and precedence.
#pragma once

#include "result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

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

}  // namespace tavori
