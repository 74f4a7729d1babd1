// Links that open in the app: a later launch's argument, which any program may hand over. Whatever
// it is, the address it leads to must be of the service's origin and below the service's path.
#include "app_links.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace tavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Url service = *parse_url("https://plan.example.org/app/");
    std::optional<std::string> destination = link_destination(fuzz::text_of(data, size), service);
    if (!destination) return 0;
    std::optional<Url> url = parse_url(*destination);
    if (!url || serialize_origin(*url) != serialize_origin(service) || url->text.rfind(service.text, 0) != 0) std::abort();
    return 0;
}
