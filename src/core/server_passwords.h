// Passwords the user gave for a home server that answers 401 (HTTP Basic or Digest), and which
// request may be answered with one. A password belongs to the origin it was asked for (scheme, host
// and port) and to nothing else: not to the same host over another scheme or port, not to an address
// a redirect or a manifest names. Plain logic, no network and no display; every function may be
// called on any thread, and a password the desktop's store keeps is looked for by the store's own
// asynchronous calls, never by waiting here.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// Scheme and host in lower case; the port always written out (443 for https without one).
struct HttpOrigin {
    std::string scheme;
    std::string host;
    int port = 0;

    bool operator==(const HttpOrigin&) const = default;
};

// The origin of an absolute http or https address; nothing for any other text, and for an address
// that carries a user name or password of its own (those are not the user's answer to a prompt).
std::optional<HttpOrigin> http_origin_of(std::string_view url);

// The origin as the web engine and the desktop's password store describe it: a scheme, a host and a
// port, 0 (or nothing) for the scheme's default. Nothing unless the scheme is http or https and the
// host is not empty.
std::optional<HttpOrigin> http_origin(std::string_view scheme, std::string_view host, int port);
std::optional<HttpOrigin> http_origin(std::string_view scheme, std::string_view host, std::string_view port_text);

struct ServerPassword {
    std::string user;
    std::string password;
};

// The answer to one request: the password to send, or nothing.
using PasswordFound = std::function<void(std::optional<ServerPassword>)>;

// The passwords of one session, for the origins they were given for. A realm is what the server
// named in its challenge; a request is answered with the password given for its realm, else with the
// one given last for its origin (one server behind one lock may name more than one realm).
class ServerPasswords {
public:
    // Looks in the desktop's password store for what the user asked to keep; called only when a
    // server asks and the session has no password for the origin. It returns at once and calls
    // `found` exactly once, later, from the calling thread's main context (its thread-default one):
    // the store may take the desktop's time to answer, and the thread that asks runs a window.
    // Once `cancellable` (may be null) is cancelled it answers soon, with nothing.
    using StoredLookup = std::function<void(const HttpOrigin& origin, std::string_view realm,
                                            GCancellable* cancellable, PasswordFound found)>;

    // Only passwords for `home` are kept: the update check talks to no other origin, and what is
    // not kept cannot go anywhere.
    explicit ServerPasswords(std::optional<HttpOrigin> home, StoredLookup stored = {});

    // The user answered a prompt of `origin` for `realm`. Ignored for any origin but home.
    void remember(const HttpOrigin& origin, std::string_view realm, ServerPassword password);

    // The server refused the password it was given for `realm`: it is not offered again.
    void forget(const HttpOrigin& origin, std::string_view realm);

    // The password for a request of `url` that the server answered with a challenge for `realm`:
    // only when the address is of the very origin the password was given for. `found` hears it
    // exactly once: within this call when the answer is known here (a password of this session's,
    // or none for an address that may have none), else from the store as StoredLookup says, asked
    // with `cancellable`.
    void for_request(std::string_view url, std::string_view realm, GCancellable* cancellable,
                     PasswordFound found) const;

private:
    // The session's own password for a request of home_ in `realm`, if any.
    std::optional<ServerPassword> given_for(std::string_view realm) const;

    struct Entry {
        std::string realm;
        ServerPassword password;
    };

    const std::optional<HttpOrigin> home_;
    const StoredLookup stored_;
    mutable std::mutex lock_;
    std::vector<Entry> entries_;  // for home_, the latest last
};

}  // namespace tavori
