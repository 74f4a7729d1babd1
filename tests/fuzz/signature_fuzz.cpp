// Minisign public keys and signature files as they arrive: the key is compiled in but comes from a
// build setting, the signature from the manifest. Both are checked over one small package.
#include "fuzz_input.h"
#include "signature.h"

#include <glib.h>

#include <string>

using namespace tavori;

namespace {

std::string base64(std::string_view bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: bit 0 passes the texts as they are (exercising the Base64 layer), else they are
    // encoded first so that the fuzzer reaches the minisign formats; bit 1 is the signed-version rule.
    const std::uint8_t selector = data[0];
    auto parts = fuzz::parts_of(fuzz::text_of(data + 1, size - 1), 3);
    const bool raw = selector & 1;

    AvailableUpdate update;
    update.current_version = "1.0.0";
    update.version = parts[2].empty() ? std::string("1.2.3") : std::string(parts[2]);
    update.settings.pubkey = raw ? std::string(parts[0]) : base64(parts[0]);
    update.settings.require_signed_version = (selector & 2) == 0;
    update.signature = raw ? std::string(parts[1]) : base64(parts[1]);
    static const Bytes package = {'p', 'a', 'c', 'k', 'a', 'g', 'e', '\n'};
    (void)verify(update, package);
    return 0;
}
