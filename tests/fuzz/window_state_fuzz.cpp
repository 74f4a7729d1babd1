// The window-state file as found on disk: anything may be in it. Whatever parses must write back
// to text that parses to the same records.
#include "fuzz_input.h"
#include "window_state.h"

#include <cstdlib>

using namespace tavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kWindowStateMaxBytes) return 0;  // the reader never passes more on
    Result<WindowStates> states = parse_window_states(fuzz::text_of(data, size));
    if (!states) return 0;
    Result<WindowStates> again = parse_window_states(serialize_window_states(*states));
    if (!again || *again != *states) std::abort();
    return 0;
}
