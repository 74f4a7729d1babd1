#include "restart.h"

#include "child_process.h"
#include "environment.h"
#include "glib_ptr.h"
#include "package_kind.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace tavori {

namespace {
Launch& launch_record() {
    static Launch launch;
    return launch;
}

// The new copy must not die with this one: it gets a session of its own, as a launcher's child
// would, and the signal state of a fresh process (a thread of ours may have blocked or ignored some).
// Runs in the child before it starts the program: async-signal-safe calls only.
void start_on_its_own(gpointer) {
    ::setsid();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}
}  // namespace

std::string launch_program(const std::optional<std::string>& running_appimage, const std::string& executable) {
    if (running_appimage && !running_appimage->empty()) return *running_appimage;
    return executable;
}

namespace {

// Whether `dir` holds `program`, both real paths. Component by component: "/tmp/.mount_a" does
// not hold "/tmp/.mount_ab/usr/bin/tavori".
bool holds(const std::filesystem::path& dir, const std::filesystem::path& program) {
    auto [in_dir, in_program] = std::mismatch(dir.begin(), dir.end(), program.begin(), program.end());
    return in_dir == dir.end() && in_program != program.end();
}

}  // namespace

std::optional<std::string> running_appimage(const std::optional<std::string>& appimage,
                                            const std::optional<std::string>& appdir, const std::string& executable,
                                            bool marked_appimage) {
    if (executable.empty()) return std::nullopt;
    if (!appimage || appimage->empty()) {
        if (marked_appimage) return executable;
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::canonical(executable, ec);
    if (ec) return std::nullopt;
    const std::filesystem::path image = std::filesystem::canonical(*appimage, ec);
    if (!ec && image == program) return appimage;
    if (!appdir || appdir->empty()) return std::nullopt;
    const std::filesystem::path dir = std::filesystem::canonical(*appdir, ec);
    if (ec || !holds(dir, program)) return std::nullopt;
    return appimage;
}

void record_launch(int argc, char** argv) {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    Launch& launch = launch_record();
    if (!ec)
        launch.appimage = running_appimage(environment("APPIMAGE"), environment("APPDIR"), executable.string(),
                                           package_kind() == PackageKind::appimage);
    launch.program = launch_program(launch.appimage, ec ? std::string(argc > 0 ? argv[0] : "") : executable.string());
    launch.args.assign(argv + std::min(argc, 1), argv + argc);
}

const Launch& recorded_launch() { return launch_record(); }

std::optional<std::string> own_appimage_variable() {
    auto appimage = environment("APPIMAGE");
    if (appimage && recorded_launch().appimage != appimage) return std::nullopt;
    return appimage;
}

Status start_again(const Launch& launch, const Environment& environment) {
    EnvironmentBlock envp(environment);
    std::vector<const gchar*> argv{launch.program.c_str()};
    for (const std::string& arg : launch.args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    // Standard streams are this process's own. Nobody waits for the child: it outlives us.
    auto launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_INHERIT));
    g_subprocess_launcher_set_environ(launcher.get(), envp.get());
    g_subprocess_launcher_set_child_setup(launcher.get(), start_on_its_own, nullptr, nullptr);
    GError* error = nullptr;
    auto child = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
    if (!child) return start_failure(error);
    return {};
}

}  // namespace tavori
