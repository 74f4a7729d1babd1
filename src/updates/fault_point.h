// Places where a test build can interrupt an installation, to prove that a process killed (or an
// operation failing) at any of them leaves a working program behind. Only a program compiled with
// TAVORI_FAULT_POINTS has them; everywhere else fault_point() is an empty inline function.
#pragma once

#include "result.h"

#include <string_view>

#ifdef TAVORI_FAULT_POINTS
#include <signal.h>

#include <cstdlib>
#include <string>
#endif

namespace tavori {

#ifdef TAVORI_FAULT_POINTS
// TAVORI_FAULT_POINT=<name> kills the process with SIGKILL at that point, as a power cut or the
// out-of-memory killer would: nothing runs after it. TAVORI_FAULT_POINT=fail:<name> makes the point
// fail with an error instead, as a failing system call there would. TAVORI_FAULT_POINT=stop:<name>
// stops the process there (SIGSTOP), so that a test can look at an attempt that is still running.
inline Status fault_point(std::string_view name) {
    const char* chosen = std::getenv("TAVORI_FAULT_POINT");
    if (chosen == nullptr) return {};
    std::string_view wanted(chosen);
    if (wanted == name) ::raise(SIGKILL);
    constexpr std::string_view stop = "stop:";
    if (wanted.starts_with(stop) && wanted.substr(stop.size()) == name) ::raise(SIGSTOP);
    constexpr std::string_view fail = "fail:";
    if (wanted.starts_with(fail) && wanted.substr(fail.size()) == name) {
        return Error{"fault point " + std::string(name)};
    }
    return {};
}
#else
inline Status fault_point(std::string_view) { return {}; }
#endif

}  // namespace tavori
