// The network side of an update: asking the home server for a release and downloading its package.
// The requests run on the calling thread's main context (the GUI thread's, in the program) and
// answer there; a blocking form of each, which runs a main context of its own until the answer, is
// for tools and tests and never for the GUI thread.
#pragma once

#include "glib_ptr.h"
#include "release.h"
#include "result.h"
#include "server_passwords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// How long a request may wait for the server. A server that takes the connection and then sends
// nothing must not hold an update check for ever, yet a large package on a slow link must still
// arrive, so there is no limit on the whole transfer: only on connecting (TLS included) and on a
// stall, fewer than one byte a second for stall_seconds. Tests shorten these.
//
// How much a request may bring: a server that streams without end must not grow the program until
// the system ends it. A manifest is a few hundred bytes of JSON, so 1 MiB is generous. A package is
// never more than the Content-Length its server announced, and never more than kMaxPackageBytes,
// with or without one: the package is held in memory whole until it is verified, and 1 GiB is far
// above what a package of this program weighs, web engine and all.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

// Who answers a home server that locks its door with a password (a 401 with HTTP Basic or Digest):
// given the address the request went to and the realm the server named, the user name and password
// given for that origin, if any. Called on the requesting thread, only when a server asks; it returns
// at once and calls `found` exactly once: within the call (a password the session holds), or later
// from the requesting thread's main context (one the desktop's password store had to look for),
// while the request waits without holding up that context's loop. `cancellable` is cancelled when
// the request ends first (it failed, its caller gave up, the program quits): the source then answers
// soon, and what it answers goes nowhere. A request sends one answer at most, since a password the
// server refused would be refused again. Proxies' challenges are never answered with it. Without
// one, a 401 is an answer like any other.
using ServerPasswordSource = std::function<void(std::string_view url, std::string_view realm,
                                                GCancellable* cancellable, PasswordFound found)>;

// The certificate to present to a server that asks for one (a home server locked with mutual TLS),
// by its certificate_host ("host:port"); null for none. Called on the requesting thread; a server
// that asks for nothing is never offered one.
using ClientCertificateFor = std::function<GPtr<GTlsCertificate>(const std::string& host)>;

struct FetchLimits {
    long connect_timeout_s = 30;
    long stall_seconds = 60;
    std::uint64_t max_manifest_bytes = kMaxManifestBytes;
    std::uint64_t max_package_bytes = kMaxPackageBytes;
    ServerPasswordSource server_password;
    ClientCertificateFor client_certificate;  // not a limit: who the request is, to a locked server
};

using ReleaseFound = std::function<void(Result<std::optional<AvailableUpdate>>)>;
using PackageFetched = std::function<void(Result<Bytes>)>;

// One GET of the manifest URL (Accept: application/json), on the calling thread's main context;
// returns at once. `done` gets nothing when there is no update, later on that context, never from
// within this call. Cancelling `cancellable` (may be null) ends the request with an error.
void fetch_release_async(std::string_view manifest_url, std::string_view running_version, InstallKind kind,
                         const UpdateSettings& settings, std::string_view install_path, FetchLimits limits,
                         GCancellable* cancellable, ReleaseFound done);

// One GET of the update's download URL (Accept: application/octet-stream), as fetch_release_async.
// The bytes are not verified yet: hashing a package is work for a worker thread (verify, signature.h).
void download_async(const AvailableUpdate& update, FetchLimits limits, GCancellable* cancellable,
                    PackageFetched done);

// Blocking forms of the two, for tools and tests: a main context of the caller's own runs until the
// answer. Never on the GUI thread.
Result<std::optional<AvailableUpdate>> fetch_release(std::string_view manifest_url, std::string_view running_version,
                                                     InstallKind kind, const UpdateSettings& settings,
                                                     std::string_view install_path, FetchLimits limits = {});

// download_async, then `verify`.
Result<Bytes> download(const AvailableUpdate& update, FetchLimits limits = {});

}  // namespace tavori
