// One running copy per session bus: the first copy owns the name and serves later launches; a
// later launch hands over its arguments and working directory and ends.
#pragma once

#include "activation.h"
#include "result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace tavori {

enum class InstanceRole { running_copy, handed_over };

// Called in the running copy, on the GUI thread from the main loop, with a later launch's arguments
// (program first), working directory and launcher's tokens (none from a copy that sends none). The
// later launch waits for it to return, so it only hands the work on (post_to_main).
using SecondInstanceCallback =
    std::function<void(const std::vector<std::string>& argv, const std::string& cwd, const Activation& activation)>;

// One running copy per session: the application makes it first of all and keeps it to the end. Main
// thread only.
class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Claims the name derived from `identifier`, once, before the GUI starts. handed_over: a
    // running copy took this launch's arguments and `activation`, and this process should end with
    // status 0. No session bus, or any other trouble in claiming, gives running_copy without the
    // hand-off. The error is a failed hand-off.
    Result<InstanceRole> claim(std::string_view identifier, int argc, char** argv, const Activation& activation,
                               SecondInstanceCallback callback);

    // Gives up the name, so that the next copy to start (the one an update restart starts) becomes
    // the running copy instead of handing over to this one as it ends. Waits for the bus's answer.
    // Nothing when this process does not own the name.
    void release();

    // Whether this copy reached a session bus and serves the hand-off there.
    bool on_bus() const { return owning_connection_ != nullptr; }

    // Whether claim found a session bus at all, whatever became of the name there.
    bool bus_found() const { return bus_found_; }

private:
    GDBusConnection* owning_connection_ = nullptr;  // owns the name until the process ends or releases it
    std::string owned_name_;
    std::vector<unsigned> objects_;                 // the registrations that serve the hand-off
    bool bus_found_ = false;
};

}  // namespace tavori
