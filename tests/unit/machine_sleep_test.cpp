#include "machine_sleep.h"

#include <gtest/gtest.h>

using namespace tavori;

namespace {
constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kNine = 1'797'000'000 * kSecond;  // a morning's wall clock
}  // namespace

TEST(MachineSleep, TheSleepLastsFromGoingToSleepToWaking) {
    const struct {
        std::int64_t slept;  // microseconds between the two
        std::int64_t want;   // seconds
    } cases[] = {
        {30 * 60 * kSecond, 1800},
        {kSecond, 1},
        {kSecond / 2, 1},                   // rounded to the nearest second
        {kSecond / 2 - 1, 0},
        {0, 0},
        {10LL * 24 * 3600 * kSecond + 3, 864000},  // a long trip
    };
    for (const auto& c : cases) {
        SleepClock clock;
        clock.going_to_sleep(kNine);
        EXPECT_EQ(clock.woke(kNine + c.slept), c.want) << c.slept;
    }
}

TEST(MachineSleep, AWakeWithoutASleepOrWithTheClockSetBackCountsNone) {
    SleepClock clock;
    EXPECT_EQ(clock.woke(kNine), 0);
    clock.going_to_sleep(kNine);
    EXPECT_EQ(clock.woke(kNine - 3600 * kSecond), 0);  // the network's time set the clock back
    clock.going_to_sleep(kNine);
    EXPECT_EQ(clock.woke(kNine + 60 * kSecond), 60);
    EXPECT_EQ(clock.woke(kNine + 120 * kSecond), 0);  // the sleep was counted once
    // A second going-to-sleep without a wake (a missed signal) starts the count again.
    clock.going_to_sleep(kNine);
    clock.going_to_sleep(kNine + 100 * kSecond);
    EXPECT_EQ(clock.woke(kNine + 160 * kSecond), 60);
}

TEST(MachineSleep, ThePageHearsTheSecondsInTheEventsDetail) {
    EXPECT_EQ(resume_event_script(1800), "window.dispatchEvent(new CustomEvent('tavori:resume', { detail: 1800 }))");
}
