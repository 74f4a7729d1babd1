// Finds out, before the web engine starts, whether the page process's sandbox can start here.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavori {

// Main thread, before the main loop or in it; never waits. Runs bubblewrap once, as the engine
// would, unless an answer kept earlier in this boot still holds (see sandbox_probe_key), and calls done from the main loop with why the sandbox cannot start here, or nothing when
// it can. Without this the engine, asked for a sandbox it cannot make, ends the program.
void check_page_sandbox(std::function<void(std::optional<std::string> refusal)> done);

}  // namespace tavori
