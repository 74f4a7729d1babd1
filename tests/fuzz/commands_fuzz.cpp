// The bridge's argument decoding: the page names a command and sends its arguments as JSON.
#include "page_calls.h"
#include "fuzz_input.h"

using namespace tavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::parts_of(fuzz::text_of(data, size), 2);
    (void)decode_command(parts[0], parts[1]);
    return 0;
}
