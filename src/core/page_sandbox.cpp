#include "page_sandbox.h"

#include "url.h"

namespace tavori {

std::vector<std::string> sandbox_probe_argv() {
    std::vector<std::string> argv{kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/usr", "/usr"};
    // The folders a merged /usr links to, or that hold programs and libraries of their own.
    for (const char* folder : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/etc"})
        for (const char* arg : {"--ro-bind-try", folder, folder}) argv.emplace_back(arg);
    for (const char* arg : {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "/usr/bin/true"})
        argv.emplace_back(arg);
    return argv;
}

std::string probe_too_slow_text() {
    return std::string(kBubblewrap) + " did not finish within " + std::to_string(kSandboxProbeSeconds) + " seconds";
}

std::optional<std::string> sandbox_refusal(int exit_status, int signal, std::string_view error_output) {
    if (signal == 0 && exit_status == 0) return std::nullopt;
    constexpr std::size_t kMostBytes = 200;
    std::string line;
    for (char c : error_output.substr(0, error_output.find('\n'))) {
        if (line.size() == kMostBytes) break;
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    line = trim(line);
    if (!line.empty()) return line;
    if (signal != 0) return std::string(kBubblewrap) + " was ended by signal " + std::to_string(signal);
    return std::string(kBubblewrap) + " exited with status " + std::to_string(exit_status);
}

std::string unsandboxed_text(std::string_view reason) {
    return "Tavori runs the page without its sandbox, which could not start here: " + std::string(reason);
}

}  // namespace tavori
