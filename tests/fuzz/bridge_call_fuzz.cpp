// A call as the page process hands it over: a serialised dictionary that nobody checked on the way.
#include "page_calls.h"

#include <cstdint>

using namespace tavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = adopt(g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, data, size, FALSE, nullptr, nullptr)));
    if (auto call = read_bridge_call(message.get())) {
        // Every text the program goes on to use must be safe to read to its end.
        volatile std::size_t sum = call->command.size() + call->arguments.size() + call->report.origin.size() +
                                   call->report.url.size() + call->document.size();
        (void)sum;
        auto answer = adopt(g_variant_ref_sink(bridge_error(call->command)));
    }
    return 0;
}
