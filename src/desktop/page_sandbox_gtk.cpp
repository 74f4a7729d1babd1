/*
 * Runs a probe command as a child process and turns how it ended, with its error output, into a
 * refusal text or nothing. A missing bus proxy or a failed start is reported through finish, the
 * rest from the callback that collects the child's output. Either way the answer comes from the
 * main loop, after check_page_sandbox has returned.
 */
#include "page_sandbox_gtk.h"

#include "glib_ptr.h"
#include "main_thread.h"
#include "page_sandbox.h"

#include <gio/gio.h>

#include <vector>

namespace tavori {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void finish(Done done, std::optional<std::string> refusal) {
    post_to_main([done = std::move(done), refusal = std::move(refusal)] { done(refusal); });
}

}  // namespace

void check_page_sandbox(Done done) {
    require_main_thread("check_page_sandbox");
    // The engine starts its bus filter inside a sandbox of its own before the first page process.
    if (!g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE)) {
        finish(std::move(done), std::string(kDbusProxy) + " is missing");
        return;
    }
    std::vector<std::string> argv = sandbox_probe_argv();
    std::vector<const char*> args;
    // These pointers borrow from argv, which must stay unchanged until the child is started.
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
    GSubprocess* running = probe.release();  // the callback's own reference
    g_subprocess_communicate_async(running, nullptr, nullptr, [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made for this call, so each return below frees it.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        auto probe = adopt(G_SUBPROCESS(source));
        GBytes* err = nullptr;
        GError* error = nullptr;
        if (!g_subprocess_communicate_finish(probe.get(), result, nullptr, &err, &error)) {
            (*done)("couldn't run " + std::string(kBubblewrap) + ": " + take_error_text(error));
            return;
        }
        auto output = adopt(err);
        gsize size = 0;
        // Empty output can come as a null pointer; size is then 0.
        const char* text = output ? static_cast<const char*>(g_bytes_get_data(output.get(), &size)) : nullptr;
        // GLib allows asking for the exit status only after a normal exit, and for the signal only
        // after a kill. The other value goes in as 0: exit status 1 gives (1, 0), signal 9 gives
        // (0, 9).
        const bool exited = g_subprocess_get_if_exited(probe.get());
        (*done)(sandbox_refusal(exited ? g_subprocess_get_exit_status(probe.get()) : 0,
                                exited ? 0 : g_subprocess_get_term_sig(probe.get()),
                                std::string_view(text ? text : "", size)));
    }, new Done(std::move(done)));
}

}  // namespace tavori
