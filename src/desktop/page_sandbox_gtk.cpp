#include "page_sandbox_gtk.h"

#include "base_directories.h"
#include "config.h"
#include "environment.h"
#include "file_writer.h"
#include "glib_ptr.h"
#include "main_thread.h"
#include "page_sandbox.h"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace tavori {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void finish(Done done, std::optional<std::string> refusal) {
    post_to_main([done = std::move(done), refusal = std::move(refusal)] { done(refusal); });
}

std::optional<std::string> answer_file() {
    auto home = find_home_directory();
    return kept_sandbox_answer_file(environment("XDG_RUNTIME_DIR"),
                                    xdg_base_directory(environment("XDG_CACHE_HOME"),
                                                       home ? std::optional<std::string>(*home) : std::nullopt,
                                                       ".cache"),
                                    config::identifier);
}

// A probe that ran to its end gave an answer worth keeping; one that was too slow, or could not be
// started, may do better next time. Written off the main thread; a failure only means that the
// next start runs the probe again.
void keep_answer(const std::optional<std::string>& key, const std::optional<std::string>& file,
                 const std::optional<std::string>& refusal) {
    if (!key || !file) return;
    run_off_main([text = kept_sandbox_answer_text(*key, refusal), file = *file] {
        (void)write_private_file(file, text);
    });
}

}  // namespace

void check_page_sandbox(Done done) {
    require_main_thread("check_page_sandbox");
    // The engine starts its bus filter inside a sandbox of its own before the first page process.
    if (!g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE)) {
        finish(std::move(done), std::string(kDbusProxy) + " is missing");
        return;
    }
    // An answer kept earlier in this boot, under the same key, saves running bubblewrap: only a file
    // that no one else can have written is believed.
    const auto key = sandbox_probe_key(this_system());
    const auto file = answer_file();
    if (key && file) {
        if (auto text = read_private_file(*file, kKeptSandboxAnswerMaxBytes, ::geteuid())) {
            if (auto kept = kept_sandbox_answer(*text, *key)) {
                finish(std::move(done), std::move(*kept));
                return;
            }
        }
    }
    std::vector<std::string> argv = sandbox_probe_argv();
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    auto probe = adopt(g_subprocess_newv(args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                       G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                         &error));
    if (!probe) {
        finish(std::move(done), "couldn't run " + std::string(kBubblewrap) + ": " + take_error_text(error));
        return;
    }
    // The answer comes once: from the probe's end, or from the time limit, which ends the probe.
    struct Probe {
        Done done;
        std::optional<std::string> key, file;
        GPtr<GSubprocess> process;
        guint timer = 0;
        bool answered = false;
        void answer(std::optional<std::string> refusal) {
            if (answered) return;
            answered = true;
            if (timer) g_source_remove(timer);
            timer = 0;
            done(std::move(refusal));
        }
    };
    auto* state = new Probe{std::move(done), key, file, std::move(probe)};
    auto shared = std::shared_ptr<Probe>(state);
    state->timer = g_timeout_add(kSandboxProbeSeconds * 1000, [](gpointer data) -> gboolean {
        auto* probe = static_cast<Probe*>(data);
        probe->timer = 0;
        g_subprocess_force_exit(probe->process.get());
        probe->answer(probe_too_slow_text());
        return G_SOURCE_REMOVE;
    }, state);
    // The callback owns the state; the timer's callback runs only while the probe has not ended.
    g_subprocess_communicate_async(state->process.get(), nullptr, nullptr,
                                   [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Probe>> held(static_cast<std::shared_ptr<Probe>*>(data));
        Probe& probe = **held;
        GBytes* err = nullptr;
        GError* error = nullptr;
        if (!g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, &err, &error)) {
            probe.answer("couldn't run " + std::string(kBubblewrap) + ": " + take_error_text(error));
            return;
        }
        auto output = adopt(err);
        gsize size = 0;
        const char* text = output ? static_cast<const char*>(g_bytes_get_data(output.get(), &size)) : nullptr;
        const bool exited = g_subprocess_get_if_exited(G_SUBPROCESS(source));
        auto refusal = sandbox_refusal(exited ? g_subprocess_get_exit_status(G_SUBPROCESS(source)) : 0,
                                       exited ? 0 : g_subprocess_get_term_sig(G_SUBPROCESS(source)),
                                       std::string_view(text ? text : "", size));
        // Only a probe that exited of itself gave an answer to keep: one ended by the time limit was
        // answered already, and one ended by a signal from elsewhere says nothing of the system.
        if (!probe.answered && exited) keep_answer(probe.key, probe.file, refusal);
        probe.answer(std::move(refusal));
    }, new std::shared_ptr<Probe>(std::move(shared)));
}

}  // namespace tavori
