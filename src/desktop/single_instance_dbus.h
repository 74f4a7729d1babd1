// One running copy per session bus: the first copy owns the name and serves later launches; a
// later launch hands over its arguments and working directory and ends.
#pragma once

#include "activation.h"
#include "result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

enum class InstanceRole { running_copy, handed_over };

// Called in the running copy, on the GUI thread from the main loop, with a later launch's arguments
// (program first), working directory and launcher's tokens (none from a copy that sends none). The
// later launch waits for it to return, so it only hands the work on (post_to_main).
using SecondInstanceCallback =
    std::function<void(const std::vector<std::string>& argv, const std::string& cwd, const Activation& activation)>;

// Claims the name derived from `identifier`. handed_over: a running copy took this launch's
// arguments and `activation`, and this process should end with status 0. No session bus, or any
// other trouble in claiming, gives running_copy without the hand-off. The error is a failed
// hand-off. Main thread, before the GUI starts.
Result<InstanceRole> claim_single_instance(std::string_view identifier, int argc, char** argv,
                                           const Activation& activation, SecondInstanceCallback callback);

// Gives up the name, so that the next copy to start (the one an update restart starts) becomes the
// running copy instead of handing over to this one as it ends. Waits for the bus's answer. Nothing
// when this process does not own the name.
void release_single_instance();

// Whether this copy reached a session bus and serves the hand-off there (main thread, after
// claim_single_instance).
bool single_instance_on_bus();

// Whether claim_single_instance found a session bus at all, whatever became of the name there
// (main thread, after it).
bool session_bus_found();

}  // namespace tavori
