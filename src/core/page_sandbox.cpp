/*
 * Works out what to run to test the sandbox, what the result means, and how to remember it.
 * sandbox_probe_key gathers the facts the answer depends on, and kept_sandbox_answer accepts a
 * stored text only under that same key. Otherwise the command from sandbox_probe_argv has to be
 * run, sandbox_refusal turns its end into a reason or nothing, and kept_sandbox_answer_text makes
 * the text to store. The system is read through SandboxSystem, so the key can be made from any set
 * of functions.
 */
#include "page_sandbox.h"

#include "url.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <filesystem>

namespace tavori {

std::vector<std::string> sandbox_probe_argv() {
    // /usr must exist, while the folders below use the "-try" form, so a system without /lib32,
    // say, does not fail the probe. This list also goes into the key, so changing an option makes
    // earlier answers void.
    std::vector<std::string> argv{kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/usr", "/usr"};
    // The folders a merged /usr links to, or that hold programs and libraries of their own.
    for (const char* folder : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/etc"})
        for (const char* arg : {"--ro-bind-try", folder, folder}) argv.emplace_back(arg);
    // The program comes last because bubblewrap takes the first argument that is not an option as
    // the command to run.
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
    // Without a line break the whole output is the first line. Only that line counts: if it is
    // blank, the texts below are used even when more output follows.
    for (char c : error_output.substr(0, error_output.find('\n'))) {
        if (line.size() == kMostBytes) break;
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    line = trim(line);
    if (!line.empty()) return line;
    // The signal is looked at before the status, which says nothing about a process that was ended
    // by one.
    if (signal != 0) return std::string(kBubblewrap) + " was ended by signal " + std::to_string(signal);
    return std::string(kBubblewrap) + " exited with status " + std::to_string(exit_status);
}

std::string unsandboxed_text(std::string_view reason) {
    return "Tavori runs the page without its sandbox, which could not start here: " + std::string(reason);
}

namespace {

constexpr std::string_view kAnswerOk = "answer ok";
// The trailing space belongs to the marker: it is written and matched as part of it, and the
// reason starts right after.
constexpr std::string_view kAnswerRefused = "answer refused ";

// A value on one line of the key: no line breaks or other control characters of its own.
std::string one_line(std::string_view text) {
    // The cast keeps UTF-8 intact: where char is signed, bytes from 0x80 up are negative and would
    // otherwise be blanked as control characters.
    std::string out;
    for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    return out;
}

}  // namespace

SandboxSystem this_system() {
    SandboxSystem system;
    system.first_line = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        std::string line;
        // An empty file fails here and gives nothing, while a file whose first line is blank gives
        // an empty string.
        if (!in || !std::getline(in, line)) return std::nullopt;
        return line;
    };
    system.file_identity = [](const std::string& path) -> std::optional<std::string> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        // Device and inode tell a replaced file from the old one even when size and time agree.
        return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    };
    system.link_target = [](const std::string& path) -> std::optional<std::string> {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::nullopt;
        return target.string();
    };
    system.uid = static_cast<unsigned>(::geteuid());
    return system;
}

std::optional<std::string> sandbox_probe_key(const SandboxSystem& system) {
    auto boot = system.first_line("/proc/sys/kernel/random/boot_id");
    // An unreadable and a blank boot id are treated alike, because a key without one could match
    // again after a restart.
    if (!boot || trim(*boot).empty()) return std::nullopt;
    std::string key = "boot " + one_line(trim(*boot)) + "\n";
    key += "user " + std::to_string(system.uid) + " " + one_line(system.link_target("/proc/self/ns/user").value_or("-")) +
           "\n";
    key += "probe";
    for (const auto& arg : sandbox_probe_argv()) key += " " + one_line(arg);
    key += "\n";
    key += std::string("bubblewrap ") + kBubblewrap + " " + one_line(system.file_identity(kBubblewrap).value_or("-")) +
           "\n";
    for (const char* setting : kSandboxSettings) {
        auto value = system.first_line(setting);
        // An absent setting is written as "-" and an empty one as nothing, so a setting that
        // appears later changes the key.
        key += std::string(setting) + " " + (value ? one_line(trim(*value)) : std::string("-")) + "\n";
    }
    return key;
}

std::string kept_sandbox_answer_text(std::string_view key, const std::optional<std::string>& refusal) {
    std::string text(key);
    // The answer must start on a line of its own, since kept_sandbox_answer splits at the last
    // line break. For the same reason one_line flattens the refusal.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += refusal ? std::string(kAnswerRefused) + one_line(*refusal) : std::string(kAnswerOk);
    return text + "\n";
}

std::optional<std::optional<std::string>> kept_sandbox_answer(std::string_view text, std::string_view key) {
    // A text that does not end in a line break may have been cut off while being written, so it is
    // not taken as an answer.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.remove_suffix(1);
    auto last = text.rfind('\n');
    if (last == std::string_view::npos) return std::nullopt;
    // "boot x\nanswer ok\n" splits into the key "boot x\n" and the answer "answer ok". The key
    // keeps its line break, which is why `wanted` is given one.
    std::string_view kept_key = text.substr(0, last + 1), answer = text.substr(last + 1);
    std::string wanted(key);
    if (!wanted.empty() && wanted.back() != '\n') wanted += '\n';
    if (kept_key != wanted) return std::nullopt;
    // An answer that holds no refusal: the sandbox can start. A plain std::nullopt would mean that
    // no answer was kept.
    if (answer == kAnswerOk) return std::optional<std::string>{};
    if (answer.substr(0, kAnswerRefused.size()) != kAnswerRefused) return std::nullopt;
    // The same line as the probe itself would have given: one line, at most 200 bytes.
    auto reason = sandbox_refusal(1, 0, answer.substr(kAnswerRefused.size()));
    // The size test catches a marker with no reason after it, for which sandbox_refusal would have
    // made up "exited with status 1".
    if (!reason || answer.size() == kAnswerRefused.size()) return std::nullopt;
    return reason;
}

std::optional<std::string> kept_sandbox_answer_file(const std::optional<std::string>& runtime_directory,
                                                    const std::optional<std::string>& cache_directory,
                                                    std::string_view identifier) {
    const std::string name = "/" + std::string(identifier) + "/page-sandbox";
    // The empty test must precede front(), which needs a character. "/run/user/1000" with the
    // identifier "app" gives "/run/user/1000/app/page-sandbox"; a relative folder is passed over
    // as if it were not set.
    if (runtime_directory && !runtime_directory->empty() && runtime_directory->front() == '/')
        return *runtime_directory + name;
    if (cache_directory && !cache_directory->empty() && cache_directory->front() == '/')
        return *cache_directory + name;
    return std::nullopt;
}

}  // namespace tavori
