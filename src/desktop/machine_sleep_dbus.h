// The machine's sleep and wake, from logind on the system bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tavori {

// The application makes it on the GUI thread, once. `woke` runs on the GUI thread after each wake,
// with how long the machine slept in seconds (SleepClock), until the watch ends. Going to sleep
// changes nothing. Without a system bus or logind (a container, a session without the system bus)
// nothing happens and nothing is said.
class MachineSleepWatch {
public:
    explicit MachineSleepWatch(std::function<void(std::int64_t slept_seconds)> woke);
    ~MachineSleepWatch();
    MachineSleepWatch(const MachineSleepWatch&) = delete;
    MachineSleepWatch& operator=(const MachineSleepWatch&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
