#include "debian_install.h"

#include "child_process.h"
#include "file_descriptor.h"
#include "glib_ptr.h"
#include "i18n.h"
#include "install.h"
#include "work_directories.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>

namespace tavori {

namespace {

// Memory for a password. It grows by moving to a larger block, and every block it leaves or frees
// is wiped first, so no copy of the password stays behind in the heap.
class Secret {
public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { clear(); }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear() {
        if (data_ != nullptr) {
            sodium_memzero(data_, capacity_);
            std::free(data_);
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    // Room for at least `count` more bytes at the end; false when memory ran out.
    bool reserve_more(std::size_t count) {
        if (capacity_ - size_ >= count) return true;
        std::size_t capacity = std::max(capacity_ * 2, size_ + count);
        auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
        if (block == nullptr) return false;
        if (size_ > 0) std::memcpy(block, data_, size_);
        std::size_t size = size_;
        clear();
        data_ = block;
        size_ = size;
        capacity_ = capacity;
        return true;
    }
    std::uint8_t* spare() { return data_ + size_; }
    void grow(std::size_t count) { size_ += count; }

    bool push_back(std::uint8_t byte) {
        if (!reserve_more(1)) return false;
        data_[size_++] = byte;
        return true;
    }

    // Removes surrounding white space in place and wipes the bytes it gives up.
    void trim() {
        auto space = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        std::size_t begin = 0;
        std::size_t end = size_;
        while (begin < end && space(data_[begin])) ++begin;
        while (end > begin && space(data_[end - 1])) --end;
        if (begin > 0 && end > begin) std::memmove(data_, data_ + begin, end - begin);
        size_ = end - begin;
        if (data_ != nullptr) sodium_memzero(data_ + size_, capacity_ - size_);
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A worker thread of ours may have signals blocked, and the process may ignore SIGPIPE; the programs
// we start expect neither. Runs in the child before it starts the program: async-signal-safe calls only.
void clean_signal_state(gpointer) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
}

// Starts argv[0], found through PATH, in the process's own environment with a clean signal state;
// `flags` say where its standard streams go. Nothing secret is ever put into argv or the environment.
Result<GPtr<GSubprocess>> start(const std::vector<std::string>& argv, GSubprocessFlags flags) {
    auto launcher = adopt(g_subprocess_launcher_new(flags));
    g_subprocess_launcher_set_child_setup(launcher.get(), clean_signal_state, nullptr, nullptr);
    std::vector<const gchar*> args;
    for (const std::string& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    auto process = adopt(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
    if (!process) return start_failure(error);
    return process;
}

// Whether the child ended with exit status 0.
bool exited_with_zero(GSubprocess* process) {
    return g_subprocess_wait(process, nullptr, nullptr) && g_subprocess_get_if_exited(process) &&
           g_subprocess_get_exit_status(process) == 0;
}

// Runs a program with the process's own standard streams; the error is only for one that could not
// be started.
Result<bool> run_inherited(const std::vector<std::string>& argv) {
    auto process = start(argv, G_SUBPROCESS_FLAGS_STDIN_INHERIT);
    if (!process) return process.error();
    return exited_with_zero(process->get());
}

// Runs a password dialog; its standard output, trimmed, is the password when it exits with 0.
// `password` stays empty otherwise (a missing program, a cancelled dialog). The output is read
// straight into the password's own memory, so that no other buffer ever holds it.
void ask_password(const std::vector<std::string>& argv, Secret& password) {
    password.clear();
    auto process = start(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                             G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!process) return;
    GInputStream* out = g_subprocess_get_stdout_pipe(process->get());
    bool complete = true;
    for (;;) {
        if (!password.reserve_more(4096)) {
            complete = false;
            break;
        }
        gssize n = g_input_stream_read(out, password.spare(), 4096, nullptr, nullptr);
        if (n < 0) complete = false;
        if (n <= 0) break;
        password.grow(static_cast<std::size_t>(n));
    }
    // After a failed read the dialog may still be writing; without a reader it ends instead of
    // blocking, and the wait below returns.
    g_input_stream_close(out, nullptr, nullptr);
    if (!exited_with_zero(process->get()) || !complete) {
        password.clear();
        return;
    }
    password.trim();
}

// Writes all of `input` to a pipe whose reader may have gone: the failure is an EPIPE, not a signal
// that would end the process. SIGPIPE is blocked for this thread only, and a pending one is taken back.
void write_without_sigpipe(GOutputStream* stream, const Secret& input) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    bool written = g_output_stream_write_all(stream, input.data(), input.size(), nullptr, nullptr, nullptr);
    if (!written) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Runs a program with `input` written to its standard input, and its output and error streams
// thrown away (a chatty dpkg must not fill a pipe and stall). Whether it exited with 0.
bool run_with_input(const std::vector<std::string>& argv, const Secret& input) {
    auto process = start(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                             G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                             G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!process) return false;
    GOutputStream* in = g_subprocess_get_stdin_pipe(process->get());
    if (input.size() > 0) write_without_sigpipe(in, input);
    g_output_stream_close(in, nullptr, nullptr);
    return exited_with_zero(process->get());
}

// The package's file in its private directory; the directory's name tells what a leftover was for.
constexpr const char* kPackageFile = "package.deb";
constexpr std::string_view kDirectoryPrefix = "tavori-deb-";

// Hands the package file to dpkg with administrator rights: pkexec, then sudo with a password from
// a dialog, then sudo on its own.
Status run_dpkg(const std::string& package) {
    const std::vector<std::string> install_args = {"dpkg", "-i", package};
    auto with = [&](std::initializer_list<std::string> front) {
        std::vector<std::string> argv(front);
        argv.insert(argv.end(), install_args.begin(), install_args.end());
        return argv;
    };

    // pkexec missing, not startable or failing (a cancelled dialog, dpkg's own failure) is no error
    // yet: the ways below may still work.
    if (Result<bool> done = run_inherited(with({"pkexec"})); done && *done) return {};

    Secret password;
    const std::string prompt = _("Enter your password to install the update:");
    ask_password({"zenity", "--password", std::string("--title=") + _("Authentication Required"), "--text=" + prompt},
                 password);
    if (password.empty()) ask_password({"kdialog", "--password", prompt}, password);
    if (!password.empty()) {
        // The password reaches sudo through its standard input only.
        bool succeeded = password.push_back('\n') && run_with_input(with({"sudo", "-S"}), password);
        password.clear();
        if (succeeded) return {};
    }

    Result<bool> plain = run_inherited(with({"sudo"}));
    if (!plain) return plain.error();
    if (!*plain) return Error{"Failed to install package"};
    return {};
}

}  // namespace

Status install_deb(const Bytes& bytes, const std::vector<std::string>& work_dirs) {
    if (Result<PackageFormat> format = recognise_format(bytes, PackageKind::deb); !format) return format.error();

    std::optional<std::string> directory;
    std::string package;
    for (const std::string& dir : work_dirs) {
        std::optional<std::string> made = make_private_directory(dir, kDirectoryPrefix);
        if (!made) continue;
        package = *made + "/" + kPackageFile;
        Fd fd(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd && write_all(fd.get(), bytes.data(), bytes.size()) && fd.close() == 0) {
            directory = std::move(made);
            break;
        }
        fd.reset();
        std::error_code ignored;
        std::filesystem::remove_all(*made, ignored);
    }
    if (!directory) return Error{"failed to create temporary directory"};
    RemovedAtEnd cleanup(*directory);
    return run_dpkg(package);
}

}  // namespace tavori
