/*
 * Reduces addresses to comparable origins and answers a server's challenge with a password only
 * when the origin equals home_. The http_origin overloads and http_origin_of end in one
 * normalising function, so plain equality is enough for that check. for_request tries the
 * session's entries first and then the stored lookup; remember and forget change those entries.
 * The entries are shared between threads under lock_, while home_ and stored_ are const and are
 * read without it.
 */
#include "server_passwords.h"

#include "url.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tavori {

namespace {

int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Whether the address names a user (or a password) before its host: "https://ann:pw@host/".
bool has_user_info(std::string_view url) {
    auto start = url.find("://");
    if (start == std::string_view::npos) return false;
    std::string_view rest = url.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace

std::optional<HttpOrigin> http_origin(std::string_view scheme, std::string_view host, int port) {
    std::string lower = ascii_lower(scheme);
    // Port 0 becomes the scheme's default, so "HTTPS" with 0 and "https" with 443 give equal
    // origins.
    if ((lower != "http" && lower != "https") || host.empty() || port < 0 || port > 65535) return std::nullopt;
    HttpOrigin origin{lower, ascii_lower(host), port == 0 ? default_port(lower) : port};
    // An IPv6 literal comes with or without its brackets; the origin keeps it without.
    if (origin.host.size() > 2 && origin.host.front() == '[' && origin.host.back() == ']')
        origin.host = origin.host.substr(1, origin.host.size() - 2);
    return origin;
}

std::optional<HttpOrigin> http_origin(std::string_view scheme, std::string_view host, std::string_view port_text) {
    int port = 0;
    if (!port_text.empty()) {
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The whole text must be a number: "80a" is refused here, while "-1" parses and is refused
        // by the range check.
        if (error != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
    }
    return http_origin(scheme, host, port);
}

std::optional<HttpOrigin> http_origin_of(std::string_view url) {
    if (has_user_info(url)) return std::nullopt;
    auto parsed = parse_url(url);
    if (!parsed) return std::nullopt;
    return http_origin(parsed->scheme, parsed->host, parsed->port < 0 ? 0 : parsed->port);
}

ServerPasswords::ServerPasswords(std::optional<HttpOrigin> home, StoredLookup stored)
    : home_(std::move(home)), stored_(std::move(stored)) {}

void ServerPasswords::remember(const HttpOrigin& origin, std::string_view realm, ServerPassword password) {
    if (!home_ || origin != *home_) return;
    std::lock_guard lock(lock_);
    // Erasing before appending keeps one entry per realm and moves a renewed one to the back,
    // where given_for looks for its fallback.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.realm == realm; });
    entries_.push_back({std::string(realm), std::move(password)});
}

void ServerPasswords::forget(const HttpOrigin& origin, std::string_view realm) {
    if (!home_ || origin != *home_) return;
    std::lock_guard lock(lock_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.realm == realm; });
}

std::optional<ServerPassword> ServerPasswords::given_for(std::string_view realm) const {
    std::lock_guard lock(lock_);
    auto same_realm = std::find_if(entries_.rbegin(), entries_.rend(),
                                   [&](const Entry& entry) { return entry.realm == realm; });
    if (same_realm != entries_.rend()) return same_realm->password;
    // No entry has this realm, so the latest one for the origin stands in. This also applies after
    // forget: another realm's password can still be offered.
    if (!entries_.empty()) return entries_.back().password;
    return std::nullopt;
}

void ServerPasswords::for_request(std::string_view url, std::string_view realm, GCancellable* cancellable,
                                  PasswordFound found) const {
    auto origin = http_origin_of(url);
    if (!home_ || !origin || *origin != *home_) return found(std::nullopt);
    // Outside the lock: whoever hears the answer may come back with another request.
    if (auto given = given_for(realm)) return found(std::move(given));
    if (!stored_) return found(std::nullopt);
    // A stored password goes straight to `found` without entering entries_, so a later request
    // asks the store again unless remember has been called meanwhile.
    stored_(*origin, realm, cancellable, std::move(found));
}

}  // namespace tavori
