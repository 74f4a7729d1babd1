/*
 * Parses and orders semantic versions, forms the manifest address and the platform keys, and turns
 * the server's answer into an update, no update or an error. release_from_response ties the parts
 * together: it checks the status, parses the JSON, validates the version, date and entries through
 * the helpers, compares the version with the running one, and picks an entry by platform_keys.
 * on_home_server is a separate test, which release_from_response does not apply to the URL it
 * returns. The functions keep no state between calls, and malformed input comes back as a Result
 * or Status error rather than an exception.
 */
#include "release.h"

#include "glib_ptr.h"
#include "url.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tavori {

// --- Versions ---

namespace {

// Compares against ASCII directly, so the result depends neither on the locale nor on whether char
// is signed.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not a number here: all_of alone would be true for it.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Quotes the text being parsed, so that an error says which version was meant.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads one of the three version numbers. The checks run from empty to bad character to leading
// zero to overflow, so the conversion below sees digits alone. `name` and `whole` serve the error
// text.
Result<std::uint64_t> parse_number(std::string_view part, const char* name, std::string_view whole) {
    if (part.empty()) return Error{"invalid semantic version " + quoted(whole) + ": empty " + name + " version number"};
    if (!all_digits(part))
        return Error{"invalid semantic version " + quoted(whole) + ": unexpected character in " + name +
                     " version number " + quoted(part)};
    // A lone "0" is allowed, while "01" is refused; this way each accepted number has one
    // spelling, and SemVer::text() gives it back unchanged.
    if (part.size() > 1 && part[0] == '0')
        return Error{"invalid semantic version " + quoted(whole) + ": leading zero in " + name + " version number " +
                     quoted(part)};
    std::uint64_t value = 0;
    for (char c : part) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. At the limit
        // 18446744073709551615 the value is 1844674407370955161 before the last digit 5, and (max
        // - 5) / 10 is the same number, so it passes; a last digit of 6 lowers the bound by one
        // and is refused.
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
        // Catches an empty part ("1.0.0-"), two dots in a row and a trailing dot. After a trailing
        // dot `start` equals part.size(), which substr still accepts, giving an empty identifier.
        if (id.empty()) return Error{"invalid semantic version " + quoted(whole) + ": empty " + what + " identifier"};
        for (char c : id)
            if (!is_identifier_char(c))
                return Error{"invalid semantic version " + quoted(whole) + ": unexpected character " +
                             quoted(std::string_view(&c, 1)) + " in " + what + " identifier " + quoted(id)};
        // Applies to wholly numeric identifiers: "01" is refused in a pre-release, but "0" and
        // "0a" pass.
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
    // Drops leading zeros so that length stands for magnitude; "0" and "000" both become empty and
    // compare equal.
    auto strip = [](std::string_view s) {
        std::size_t i = s.find_first_not_of('0');
        return i == std::string_view::npos ? std::string_view() : s.substr(i);
    };
    std::string_view x = strip(a), y = strip(b);
    // Without leading zeros the longer number is the larger one: "9" is below "10" by length
    // alone. With equal lengths, text order is numeric order, so no conversion that could overflow
    // is needed.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Orders two identifiers: numbers by value, a number below anything alphanumeric, and the rest by
// character code. It returns 0 just when the texts are identical, since equal numbers with
// different zeros fall through to the text comparison.
int compare_identifier(std::string_view a, std::string_view b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (int c = compare_numeric(a, b)) return c;
        // Only build metadata can get here with different texts ("01" and "1"); keep a total order.
    } else if (an != bn) {
        return an ? -1 : 1;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The first differing identifier decides. If one list is a prefix of the other, the shorter is
// lower: "beta" is below "beta.1", and an empty list is below any other.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_identifier(a[i], b[i])) return c;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Compares rather than subtracts, since an unsigned difference would wrap and could not be
// narrowed to int reliably.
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

// Writes the form that parse_semver reads, leaving out the "-" or "+" when its list is empty.
// Build identifiers are kept as text, so their leading zeros survive.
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
    // The flags tell a missing part from an empty one: "1.0.0" is fine, but "1.0.0-" must reach
    // parse_identifiers and fail there.
    bool has_build = false, has_pre = false;
    // The "+" has to be cut off first, because build metadata may contain "-": in "1.0.0+a-b" the
    // dash belongs to the build part and there is no pre-release.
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
    // The same order as `names` and `numbers`, so one index serves all three arrays; the pointers
    // refer to `v`, which is returned once all parts have parsed.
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

// Compares from the most to the least significant part and stops at the first difference:
// 1.5.0-beta.2 < 1.5.0-beta.11 < 1.5.0 < 1.5.0+build.7. As build metadata counts, 0 comes out
// exactly when same_semver is true.
int compare_semver(const SemVer& a, const SemVer& b) {
    if (int c = compare_u64(a.major, b.major)) return c;
    if (int c = compare_u64(a.minor, b.minor)) return c;
    if (int c = compare_u64(a.patch, b.patch)) return c;
    // A pre-release is lower than the release itself.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
    return compare_identifiers(a.build, b.build);
}

bool same_semver(const SemVer& a, const SemVer& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

// Text made up of "v" alone gives an empty view, which parse_semver then reports as an empty
// version. The view points into the caller's text and must not outlive it.
std::string_view without_leading_v(std::string_view text) {
    std::size_t i = text.find_first_not_of('v');
    return i == std::string_view::npos ? std::string_view() : text.substr(i);
}

// --- The release manifest ---

namespace {

using nlohmann::json;

// The architecture word of this build, as the update service names it; nothing for a build that
// the service does not know.
std::optional<std::string_view> architecture_word() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#else
    return std::nullopt;
#endif
}

constexpr std::string_view kUnsupportedArchitecture =
    "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.";

std::string installer_name(InstallKind kind) { return kind == InstallKind::Deb ? "deb" : "appimage"; }

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// A member that is absent or null counts as not given; any other type than a string is a
// malformed manifest.
Result<std::optional<std::string>> optional_string(const json& object, const char* name) {
    // The result has two layers: the outer one fails for a wrong type, the inner one is empty when
    // the member is absent or null. Callers have to test both before using the text.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return Error{std::string("invalid type for `") + name + "`: " + it->type_name() + ", expected a string"};
    return std::optional<std::string>(it->get<std::string>());
}

Status check_absolute_url(const std::string& url, const std::string& where) {
    if (parse_url(url)) return {};
    return Error{"invalid value for `url`" + where + ": \"" + url + "\" is not an absolute URL"};
}

struct Entry {
    std::string url;
    std::string signature;
};

// A platform entry: an object with a string "url" that is an absolute URL and a string "signature".
Result<Entry> platform_entry(const std::string& key, const json& value) {
    std::string where = " of platform `" + key + "`";
    if (!value.is_object())
        return Error{"invalid type for platform `" + key + "`: " + value.type_name() + ", expected an object"};
    Entry entry;
    // Each pair holds a JSON name and a pointer into `entry`, so both fields go through the same
    // checks. An empty string counts as given here; for the URL, the check after the loop must
    // also pass.
    for (auto [name, field] : {std::pair{"url", &entry.url}, std::pair{"signature", &entry.signature}}) {
        auto text = optional_string(value, name);
        if (!text) return Error{text.error().text + " (platform `" + key + "`)"};
        if (!*text) return Error{std::string("missing field `") + name + "`" + where};
        *field = **text;
    }
    if (auto ok = check_absolute_url(entry.url, where); !ok) return ok.error();
    return entry;
}

bool is_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// Expects digits alone and does not check for overflow; check_rfc3339 calls it through `field`
// with two or four digits, so 9999 is the most it gives there.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

Result<std::string> manifest_url(std::string_view origin) {
    std::string base(origin);
    GError* error = nullptr;
    // Resolution replaces whatever follows the last "/" of the base path: a base path of "/app"
    // leads to "/api/linux-app/latest.json", while "/app/" leads to
    // "/app/api/linux-app/latest.json". The temporary string supplies the terminating zero that
    // the C function needs, and lasts until the call returns.
    auto joined = adopt(g_uri_resolve_relative(base.c_str(), std::string(kManifestPath).c_str(), G_URI_FLAGS_ENCODED,
                                               &error));
    if (!joined) return Error{take_error_text(error)};
    std::string url = joined.get();
    auto scheme = adopt(g_uri_parse_scheme(url.c_str()));
    // The joined address is tested rather than the origin as given. Schemes are case-insensitive,
    // so "HTTPS" passes too.
    if (!scheme || g_ascii_strcasecmp(scheme.get(), "https") != 0)
        return Error{"The configured updater endpoint must use a secure protocol like `https`."};
    return url;
}

// The specific key comes before the plain one, and release_from_response relies on that order. An
// architecture without a known word gives an empty list.
std::vector<std::string> platform_keys(InstallKind kind) {
    auto arch = architecture_word();
    if (!arch) return {};
    std::string plain = "linux-" + std::string(*arch);
    return {plain + "-" + installer_name(kind), plain};
}

Status check_rfc3339(std::string_view text) {
    // full-date "T" partial-time time-offset, as in RFC 3339 section 5.6.
    auto fail = [&](const std::string& what) {
        return Error{"\"" + std::string(text) + "\" is not an RFC 3339 date-time: " + what};
    };
    // Reads `len` digits at a fixed position. Text that ends too early gives nothing, just as a
    // non-digit does, so the callers below need no length checks of their own.
    auto field = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        if (at + len > text.size() || !is_digits(text.substr(at, len))) return std::nullopt;
        return number(text.substr(at, len));
    };
    auto expect = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };

    auto year = field(0, 4);
    if (!year) return fail("the year must be four digits");
    if (!expect(4, '-')) return fail("expected \"-\" after the year");
    auto month = field(5, 2);
    if (!month || *month < 1 || *month > 12) return fail("the month must be two digits from 01 to 12");
    if (!expect(7, '-')) return fail("expected \"-\" after the month");
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month lengths are for a common year, with one day added for a leap February: 2024-02 gives
    // 28 + 1 = 29, but 1900-02 stays at 28, since 1900 is divisible by 100 and not by 400. The
    // month was checked above, so the index lies within 0 to 11.
    int month_days = days[static_cast<std::size_t>(*month - 1)] + (*month == 2 && leap_year(*year) ? 1 : 0);
    auto day = field(8, 2);
    if (!day || *day < 1 || *day > month_days) return fail("the day is not a day of that month");
    if (!expect(10, 'T') && !expect(10, 't')) return fail("expected \"T\" between the date and the time");
    auto hour = field(11, 2);
    if (!hour || *hour > 23) return fail("the hour must be two digits from 00 to 23");
    if (!expect(13, ':')) return fail("expected \":\" after the hour");
    auto minute = field(14, 2);
    if (!minute || *minute > 59) return fail("the minute must be two digits from 00 to 59");
    if (!expect(16, ':')) return fail("expected \":\" after the minute");
    auto second = field(17, 2);
    // 60 is a leap second, which only ever follows minute 59.
    if (!second || *second > 60 || (*second == 60 && *minute != 59))
        return fail("the second must be two digits from 00 to 59 (60 for a leap second)");
    // Everything up to the seconds has a fixed width: "2026-12-14T09:30:00" takes positions 0 to
    // 18. From here the length varies, so `at` moves along.
    std::size_t at = 19;
    if (expect(at, '.')) {
        std::size_t begin = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == begin) return fail("expected digits after the decimal point of the seconds");
    }
    if (expect(at, 'Z') || expect(at, 'z')) {
        ++at;
    } else if (expect(at, '+') || expect(at, '-')) {
        auto offset_hours = field(at + 1, 2);
        if (!offset_hours || *offset_hours > 23) return fail("the offset hours must be two digits from 00 to 23");
        if (!expect(at + 3, ':')) return fail("expected \":\" in the offset");
        auto offset_minutes = field(at + 4, 2);
        if (!offset_minutes || *offset_minutes > 59)
            return fail("the offset minutes must be two digits from 00 to 59");
        // Steps over the sign, two digits, the colon and two digits.
        at += 6;
    } else {
        return fail("expected an offset (\"Z\" or \"+HH:MM\" or \"-HH:MM\")");
    }
    // Without this, text such as "...Zabc" would be accepted, as the checks so far look at the
    // beginning alone.
    if (at != text.size()) return fail("unexpected text after the offset");
    return {};
}

Result<std::optional<AvailableUpdate>> release_from_response(int status, std::string_view body,
                                                             std::string_view running_version, InstallKind kind,
                                                             const UpdateSettings& settings,
                                                             std::string_view install_path) {
    using None = std::optional<AvailableUpdate>;
    // Comes first, so an unknown architecture is an error even for a 204. It also guarantees that
    // platform_keys returns a non-empty list further down.
    if (!architecture_word()) return Error{std::string(kUnsupportedArchitecture)};
    // Must precede the 2xx test: 204 lies in that range but has no body, and parsing empty text as
    // JSON would fail.
    if (status == 204) return None();
    if (!is_2xx(status)) return Error{"Could not fetch a valid release JSON from the remote"};

    json manifest;
    try {
        // The JSON library throws on malformed text; catching its base exception here turns that
        // into an ordinary error.
        manifest = json::parse(body.begin(), body.end());
    } catch (const json::exception& e) {
        return Error{e.what()};
    }
    if (!manifest.is_object())
        return Error{std::string("invalid type: ") + manifest.type_name() + ", expected a release JSON object"};

    // "version", or "name" for manifests written before it was called that.
    auto version_text = optional_string(manifest, "version");
    if (!version_text) return version_text.error();
    // An absent or null "version" leads to "name"; a "version" of the wrong type has already
    // failed above and does not fall back.
    if (!*version_text) {
        version_text = optional_string(manifest, "name");
        if (!version_text) return version_text.error();
        if (!*version_text) return Error{"missing field `version`"};
    }
    auto version = parse_semver(without_leading_v(**version_text));
    if (!version) return version.error();

    auto notes = optional_string(manifest, "notes");
    if (!notes) return notes.error();
    auto date = optional_string(manifest, "pub_date");
    if (!date) return date.error();
    if (*date)
        if (auto ok = check_rfc3339(**date); !ok) return Error{"invalid value for `pub_date`: " + ok.error().text};

    // With "platforms", every entry must be well formed and the top-level "url" and "signature"
    // are not looked at; without it, both of those must be there.
    std::vector<std::pair<std::string, Entry>> entries;
    std::optional<Entry> top_level;
    auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return Error{std::string("invalid type for `platforms`: ") + platforms->type_name() +
                         ", expected an object"};
        // Entries for other platforms are checked as well, so one bad entry rejects the manifest
        // even if this copy would not use it.
        for (const auto& [key, value] : platforms->items()) {
            auto entry = platform_entry(key, value);
            if (!entry) return entry.error();
            entries.emplace_back(key, std::move(*entry));
        }
    } else {
        auto url = optional_string(manifest, "url");
        if (!url) return url.error();
        if (!*url) return Error{"the `url` field was not set on the updater response"};
        auto signature = optional_string(manifest, "signature");
        if (!signature) return signature.error();
        if (!*signature) return Error{"the `signature` field was not set on the updater response"};
        if (auto ok = check_absolute_url(**url, ""); !ok) return ok.error();
        top_level = Entry{**url, **signature};
    }

    auto running = parse_semver(without_leading_v(running_version));
    if (!running) return running.error();
    // Comes after validation, so a malformed manifest is reported even when its version is old.
    // Equal and lower versions both mean no update: running 1.5.0, an offer of 1.5.0-beta.2
    // compares as -1 and is passed over, and 1.5.0+build.7 counts as newer.
    if (compare_semver(*version, *running) <= 0) return None();

    Entry chosen;
    if (top_level) {
        chosen = *top_level;
    } else {
        auto keys = platform_keys(kind);
        bool found = false;
        // Keys form the outer loop so that their preference decides, not the order in the
        // manifest. A Debian copy on x86_64 takes "linux-x86_64-deb" if present, else
        // "linux-x86_64". The inner break leaves one loop only, hence `found`.
        for (const auto& key : keys) {
            for (const auto& [name, entry] : entries)
                if (name == key) {
                    chosen = entry;
                    found = true;
                    break;
                }
            if (found) break;
        }
        if (!found) {
            std::string list;
            for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
            return Error{"None of the fallback platforms `[" + list +
                         "]` were found in the response `platforms` object"};
        }
    }

    AvailableUpdate update;
    // The running version is kept as the caller wrote it, while the new one is rewritten from its
    // parsed form, so "v1.5.0" in the manifest becomes "1.5.0".
    update.current_version = std::string(running_version);
    update.version = version->text();
    update.date = *date;
    update.notes = *notes;
    update.download_url = chosen.url;
    update.signature = chosen.signature;
    update.raw_manifest = std::string(body);
    update.install_path = std::string(install_path);
    update.settings = settings;
    return None(std::move(update));
}

Status on_home_server(std::string_view download_url, std::string_view origin) {
    auto download = parse_url(download_url);
    auto home = parse_service_url(origin);
    // Only these schemes have an origin made of scheme, host and port; every other URL (mailto:,
    // file:, data:, ...) has an opaque origin that equals nothing.
    auto host_based = [](const Url& url) {
        static constexpr std::array<std::string_view, 5> schemes = {"http", "https", "ws", "wss", "ftp"};
        return !url.host.empty() && std::find(schemes.begin(), schemes.end(), url.scheme) != schemes.end();
    };
    // Both addresses must parse and all three parts must match exactly, so another port, a
    // subdomain or http in place of https is refused. An origin that does not parse refuses every
    // download.
    if (download && home && host_based(*download) && host_based(*home) && download->scheme == home->scheme &&
        download->host == home->host && download->port == home->port)
        return {};
    // A URL that did not parse has no normalised text, so it is shown as given.
    std::string shown = download ? download->text : std::string(download_url);
    return Error{"the update is at " + shown + ", not on the home server"};
}

}  // namespace tavori
