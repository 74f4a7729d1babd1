/*
 * Reads semantic version text into a SemVer, writes one back as text, and puts two in order.
 * Parsing cuts the text into build, pre-release and number parts, then checks each part; the first
 * fault ends it with an error quoting the whole input. The comparisons take parsed values and rely
 * on what parsing ensured: no empty identifiers, and digits, letters and hyphens only. Nothing is
 * shared between calls.
 */
#include "semver.h"

#include <algorithm>

namespace tavori {

namespace {

// Plain ASCII ranges, so the locale plays no part and bytes above 127 are refused.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The empty check matters: all_of is true for an empty range, which would make "" a number.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Quotes the text being parsed, so that an error says which version was meant.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

Result<std::uint64_t> parse_number(std::string_view part, const char* name, std::string_view whole) {
    if (part.empty()) return Error{"invalid semantic version " + quoted(whole) + ": empty " + name + " version number"};
    if (!all_digits(part))
        return Error{"invalid semantic version " + quoted(whole) + ": unexpected character in " + name +
                     " version number " + quoted(part)};
    // A lone "0" is valid, hence the size test: "0" passes, "01" does not.
    if (part.size() > 1 && part[0] == '0')
        return Error{"invalid semantic version " + quoted(whole) + ": leading zero in " + name + " version number " +
                     quoted(part)};
    std::uint64_t value = 0;
    for (char c : part) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit 5 just fits (18446744073709551615), while a 6 lowers
        // the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return Error{"invalid semantic version " + quoted(whole) + ": " + name + " version number " + quoted(part) +
                         " is too large"};
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros (build
// metadata may).
Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool pre_release, std::string_view whole) {
    const char* what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = part.find('.', start);
        std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Also catches a trailing dot: for "rc." the second pass starts at the end of the text,
        // where substr gives an empty view rather than throwing.
        if (id.empty()) return Error{"invalid semantic version " + quoted(whole) + ": empty " + what + " identifier"};
        for (char c : id)
            if (!is_identifier_char(c))
                return Error{"invalid semantic version " + quoted(whole) + ": unexpected character " +
                             quoted(std::string_view(&c, 1)) + " in " + what + " identifier " + quoted(id)};
        // Only all-digit identifiers are concerned: "01" fails, while "0" and "0a" pass.
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
            return Error{"invalid semantic version " + quoted(whole) + ": leading zero in numeric " + what +
                         " identifier " + quoted(id)};
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Numeric identifiers as numbers of any length: fewer significant digits is smaller.
int compare_numeric(std::string_view a, std::string_view b) {
    // Zero in any spelling strips to an empty view, so it ranks below every other number.
    auto strip = [](std::string_view s) {
        std::size_t i = s.find_first_not_of('0');
        return i == std::string_view::npos ? std::string_view() : s.substr(i);
    };
    std::string_view x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    // With equal lengths, text order is numeric order. "10" against "9" was already settled by
    // length, where text order would have put "10" first.
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_identifier(std::string_view a, std::string_view b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (int c = compare_numeric(a, b)) return c;
        // Only build metadata can get here with different texts ("01" and "1"); keep a total order.
    } else if (an != bn) {
        // A numeric identifier ranks below one with a letter or hyphen, so "10" comes before "rc".
        return an ? -1 : 1;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_identifier(a[i], b[i])) return c;
    // When one list is a prefix of the other, the shorter is lower: "alpha" comes before
    // "alpha.1".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

int compare_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i];
    }
    return out;
}

}  // namespace

// For a parsed version this gives back the input exactly, since leading zeros in the three numbers
// are refused and identifiers are kept as text.
std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + join(pre);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return Error{"invalid semantic version \"\": empty string, expected a semantic version"};
    // The build part starts at the first "+"; the pre-release part at the first "-" before it (a
    // pre-release identifier may itself contain "-").
    std::string_view rest = text;
    std::string_view build_part, pre_part;
    // Kept apart from the views so that "1.2.3-" is refused for its empty identifier instead of
    // passing as a version without a pre-release.
    bool has_build = false, has_pre = false;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }

    std::string_view numbers[3];
    std::size_t count = 0, start = 0;
    while (true) {
        std::size_t dot = rest.find('.', start);
        if (count == 3)
            return Error{"invalid semantic version " + quoted(text) + ": more than three version numbers"};
        numbers[count++] = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count < 3)
        return Error{"invalid semantic version " + quoted(text) +
                     ": expected MAJOR.MINOR.PATCH, found fewer than three version numbers"};

    SemVer v;
    static const char* const names[3] = {"major", "minor", "patch"};
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_number(numbers[i], names[i], text);
        if (!n) return n.error();
        *fields[i] = *n;
    }
    if (has_pre) {
        auto ids = parse_identifiers(pre_part, true, text);
        if (!ids) return ids.error();
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build_part, false, text);
        if (!ids) return ids.error();
        v.build = std::move(*ids);
    }
    return v;
}

// Gives -1, 0 or 1. Build metadata breaks ties, unlike standard precedence, so 1.0.0+1 is below
// 1.0.0+2, and for parsed versions 0 means that same_semver holds too.
int compare_semver(const SemVer& a, const SemVer& b) {
    if (int c = compare_u64(a.major, b.major)) return c;
    if (int c = compare_u64(a.minor, b.minor)) return c;
    if (int c = compare_u64(a.patch, b.patch)) return c;
    // A pre-release is lower than the release itself.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    // Two releases both have empty lists here, which compare as 0 and leave the decision to the
    // build metadata.
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
    return compare_identifiers(a.build, b.build);
}

bool same_semver(const SemVer& a, const SemVer& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

// Drops every leading lowercase "v", so "vv1.2.3" becomes "1.2.3"; text of nothing else becomes
// empty, which parse_semver refuses. The result points into the argument's characters and must not
// outlive them.
std::string_view without_leading_v(std::string_view text) {
    std::size_t i = text.find_first_not_of('v');
    return i == std::string_view::npos ? std::string_view() : text.substr(i);
}

}  // namespace tavori
