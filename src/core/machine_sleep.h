// The machine's sleep, as the program sees it: the desktop says when it is about to sleep and when it
// woke (logind's PrepareForSleep on the system bus). A page's timers run on a clock that stops while
// the machine sleeps, so a page learns how long the machine slept and re-checks what is due.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavori {

inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kPrepareForSleep = "PrepareForSleep";

// The page event dispatched on window after a wake; its detail is the sleep's length in seconds.
inline constexpr const char* kResumeEvent = "tavori:resume";

// How long the machine slept, from the wall clock (microseconds since the epoch, as
// g_get_real_time gives them) read as it went to sleep and as it woke. Whole seconds, rounded to the
// nearest; 0 when the program did not see it go to sleep or the clock went back meanwhile (set by
// hand, or by the network's time after waking).
class SleepClock {
public:
    void going_to_sleep(std::int64_t wall_microseconds);
    // The length of the sleep that just ended; forgets it, so that a second wake without a sleep
    // in between counts none.
    std::int64_t woke(std::int64_t wall_microseconds);

private:
    std::optional<std::int64_t> asleep_since_;
};

// window.dispatchEvent(new CustomEvent('tavori:resume', { detail: SECONDS }))
std::string resume_event_script(std::int64_t slept_seconds);

}  // namespace tavori
