// The machine's sleep and wake, from logind on the system bus.
#pragma once

#include <cstdint>
#include <functional>

namespace tavori {

// GUI thread, once. `woke` runs on the GUI thread after each wake, with how long the machine slept
// in seconds (SleepClock). Going to sleep changes nothing. Without a system bus or logind (a
// container, a session without the system bus) nothing happens and nothing is said.
void follow_machine_sleep(std::function<void(std::int64_t slept_seconds)> woke);

}  // namespace tavori
