/*
 * Measures one sleep at a time between two wall-clock readings and writes the script that passes
 * its length to a page.
 */
#include "machine_sleep.h"

namespace tavori {

void SleepClock::going_to_sleep(std::int64_t wall_microseconds) { asleep_since_ = wall_microseconds; }

std::int64_t SleepClock::woke(std::int64_t wall_microseconds) {
    const std::optional<std::int64_t> since = asleep_since_;
    asleep_since_.reset();
    if (!since || wall_microseconds <= *since) return 0;
    // Half a second is added before the division truncates: 1499999 gives 1, 1500000 gives 2.
    return (wall_microseconds - *since + 500000) / 1000000;
}

std::string resume_event_script(std::int64_t slept_seconds) {
    return "window.dispatchEvent(new CustomEvent('" + std::string(kResumeEvent) + "', { detail: " +
           std::to_string(slept_seconds) + " }))";
}

}  // namespace tavori
