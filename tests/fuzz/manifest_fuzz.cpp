// The release manifest and the addresses around it: the body as the home server (or anyone in
// between) sends it, the running version, the date check and the home-server test.
#include "fuzz_input.h"
#include "release.h"

using namespace tavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the status and the kind of copy; the rest is body, running version,
    // download URL and origin.
    const std::uint8_t selector = data[0];
    auto parts = fuzz::parts_of(fuzz::text_of(data + 1, size - 1), 4);
    static const int statuses[] = {200, 204, 404, 500};
    const int status = statuses[selector & 3];
    const InstallKind kind = selector & 4 ? InstallKind::Deb : InstallKind::AppImage;
    const UpdateSettings settings{"key", (selector & 8) != 0};
    std::string_view running = parts[1].empty() ? std::string_view("1.0.0") : parts[1];

    (void)release_from_response(status, parts[0], running, kind, settings, "/opt/Tavori.AppImage");
    (void)check_rfc3339(parts[0]);
    (void)on_home_server(parts[2], parts[3]);
    (void)manifest_url(parts[3]);
    return 0;
}
