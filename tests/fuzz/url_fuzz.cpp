// The service address as configured and URLs in general: whatever parses must give an origin and a
// normalised text that parse again to the same thing.
#include "fuzz_input.h"
#include "url.h"

#include <cstdlib>

using namespace tavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    if (std::optional<Url> url = parse_url(text)) {
        (void)serialize_origin(*url);
        std::optional<Url> again = parse_url(url->text);
        if (!again || again->scheme != url->scheme || again->host != url->host || again->port != url->port) std::abort();
    }
    if (std::optional<Url> service = parse_service_url(text)) (void)serialize_origin(*service);
    (void)trim(text);
    (void)js_string_literal(text);
    return 0;
}
