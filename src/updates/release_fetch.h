// The network side of an update: asking the home server for a release and downloading its package.
// Blocking calls for a worker thread; never call them on the GUI thread.
#pragma once

#include "release.h"
#include "result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// How long a request may wait for the server. A server that takes the connection and then sends
// nothing must not hold an update check for ever, yet a large package on a slow link must still
// arrive, so there is no limit on the whole transfer: only on connecting (TLS included) and on a
// stall, fewer than one byte a second for stall_seconds. Tests shorten these.
struct FetchLimits {
    long connect_timeout_s = 30;
    long stall_seconds = 60;
};

// One GET of the manifest URL (Accept: application/json). Nothing when there is no update.
Result<std::optional<AvailableUpdate>> fetch_release(std::string_view manifest_url, std::string_view running_version,
                                                     InstallKind kind, const UpdateSettings& settings,
                                                     std::string_view install_path, FetchLimits limits = {});

// One GET of the update's download URL (Accept: application/octet-stream), then `verify`.
Result<Bytes> download(const AvailableUpdate& update, FetchLimits limits = {});

}  // namespace tavori
