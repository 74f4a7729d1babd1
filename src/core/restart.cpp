#include "restart.h"

#include "environment.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace tavori {

namespace {
Launch& launch_record() {
    static Launch launch;
    return launch;
}
}  // namespace

std::string launch_program(const std::optional<std::string>& appimage, const std::string& executable) {
    if (appimage && !appimage->empty()) return *appimage;
    return executable;
}

std::optional<std::string> running_appimage(const std::optional<std::string>& appimage,
                                            const std::optional<std::string>& appdir, const std::string& executable) {
    if (!appimage || appimage->empty() || !appdir || appdir->empty() || executable.empty()) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::canonical(*appdir, ec);
    if (ec) return std::nullopt;
    const std::filesystem::path program = std::filesystem::canonical(executable, ec);
    if (ec) return std::nullopt;
    // Component by component: "/tmp/.mount_a" does not hold "/tmp/.mount_ab/usr/bin/tavori".
    auto [in_dir, in_program] = std::mismatch(dir.begin(), dir.end(), program.begin(), program.end());
    if (in_dir != dir.end() || in_program == program.end()) return std::nullopt;
    return appimage;
}

void record_launch(int argc, char** argv) {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    Launch& launch = launch_record();
    launch.program = launch_program(environment("APPIMAGE"),
                                    ec ? std::string(argc > 0 ? argv[0] : "") : executable.string());
    launch.args.assign(argv + std::min(argc, 1), argv + argc);
    if (!ec) launch.appimage = running_appimage(environment("APPIMAGE"), environment("APPDIR"), executable.string());
}

const Launch& recorded_launch() { return launch_record(); }

Status start_again(const Launch& launch, const Environment& environment) {
    EnvironmentBlock envp(environment);

    std::string program = launch.program;
    std::vector<std::string> args = launch.args;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The new copy must not die with this one: it gets a session of its own, as a launcher's child would.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = 0;
    int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.get());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return Error{std::strerror(error)};
    return {};
}

}  // namespace tavori
