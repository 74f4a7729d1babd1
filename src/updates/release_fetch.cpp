#include "release_fetch.h"

#include "client_certificate.h"
#include "release.h"
#include "signature.h"

#include "glib_ptr.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavori {

namespace {

// The standard reason phrase, for a status line that carries none; nothing for a code that has none.
std::string standard_reason(guint status) {
    const std::string_view phrase = soup_status_get_phrase(status);
    return phrase == "Unknown Error" ? std::string() : std::string(phrase);
}

bool is_2xx(guint status) { return status >= 200 && status <= 299; }

// "1 MiB" for a whole number of MiB, else the bytes.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// How much of a body a transfer takes before it gives up.
struct BodyBound {
    std::uint64_t ceiling = 0;      // never more than this
    bool within_announced = false;  // nor more than an announced Content-Length
    std::string what;               // "update manifest", "package"
};

struct Answer {
    guint status = 0;
    std::string reason;  // the server's phrase, else the standard one, else empty
};

std::string trimmed(const char* text) {
    std::string_view view = text ? text : "";
    while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
    while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
    return std::string(view);
}

std::string certificate_problems(GTlsCertificateFlags errors) {
    static constexpr std::pair<GTlsCertificateFlags, const char*> kProblems[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "signed by an unknown authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "made for another host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "made with an insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "invalid"},
    };
    std::string text;
    for (const auto& [flag, words] : kProblems) {
        if (!(errors & flag)) continue;
        if (!text.empty()) text += ", ";
        text += words;
    }
    return text;
}

// One GET into a buffer (std::string or Bytes), on a session of its own made on the calling thread's
// main context, whose loop drives the transfer: no thread of its own and no loop of its own. It
// lives from start() until it has answered, then deletes itself. The HTTP library's own I/O time
// limit is off; the two bounds are kept here: connecting (TLS included, and a proxy's tunnel) within
// connect_timeout_s, and then no stall, fewer than stall_seconds bytes in any stall_seconds seconds.
template <typename Buffer>
class Transfer {
public:
    using Done = std::function<void(Result<Answer>, Buffer)>;

    Transfer(std::string host, FetchLimits limits, BodyBound bound, GPtr<SoupSession> session,
             GPtr<SoupMessage> message, GCancellable* outside, Done done)
        : host_(std::move(host)),
          limits_(std::move(limits)),
          bound_(std::move(bound)),
          most_(bound_.ceiling),
          session_(std::move(session)),
          message_(std::move(message)),
          done_(std::move(done)) {
        if (outside) outside_.reset(G_CANCELLABLE(g_object_ref(outside)));
    }

    void start() {
        SoupMessage* message = message_.get();
        g_signal_connect(message, "wrote-headers", G_CALLBACK(&Transfer::on_request_written), this);
        g_signal_connect(message, "got-headers", G_CALLBACK(&Transfer::on_answer_started), this);
        g_signal_connect(message, "starting", G_CALLBACK(&Transfer::on_starting), this);
        g_signal_connect(message, "accept-certificate", G_CALLBACK(&Transfer::on_bad_certificate), this);
        if (limits_.server_password)
            g_signal_connect(message, "authenticate", G_CALLBACK(&Transfer::on_password_asked), this);
        // Whoever asked may give up (the program quits): the transfer ends as a failure would.
        if (outside_) {
            g_signal_connect_swapped(outside_.get(), "cancelled", G_CALLBACK(g_cancellable_cancel), cancellable_.get());
            if (g_cancellable_is_cancelled(outside_.get())) g_cancellable_cancel(cancellable_.get());
        }
        connect_timer_ = start_timer(static_cast<guint>(limits_.connect_timeout_s) * 1000, &Transfer::on_connect_timeout);
        soup_session_send_async(session_.get(), message, G_PRIORITY_DEFAULT, cancellable_.get(), &Transfer::on_sent, this);
    }

private:
    // No call is in flight any more: the answer goes out from the loop, outside every callback of
    // the HTTP library and of the cancellable, and the transfer goes with it.
    void finish() {
        stop_timer(connect_timer_);
        stop_timer(tick_);
        // Still waiting for a password: the source stops looking, and its answer finds no transfer.
        if (password_wait_) {
            password_wait_->transfer = nullptr;
            password_wait_.reset();
            g_cancellable_cancel(cancellable_.get());
        }
        g_signal_handlers_disconnect_by_data(message_.get(), this);
        if (outside_) g_signal_handlers_disconnect_by_data(outside_.get(), cancellable_.get());
        if (stream_) {
            // A body left unread (an answer outside 2xx, a failure) is not drained: the connection
            // goes with it.
            g_cancellable_cancel(cancellable_.get());
            soup_session_abort(session_.get());
            g_input_stream_close(stream_.get(), cancellable_.get(), nullptr);
            stream_.reset();
        }
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, &Transfer::on_finished, this, nullptr);
        g_source_attach(idle, g_main_context_get_thread_default());
        g_source_unref(idle);
    }

    static gboolean on_finished(gpointer data) {
        std::unique_ptr<Transfer> self(static_cast<Transfer*>(data));
        Answer answer;
        answer.status = soup_message_get_status(self->message_.get());
        answer.reason = trimmed(soup_message_get_reason_phrase(self->message_.get()));
        if (answer.reason.empty()) answer.reason = standard_reason(answer.status);
        Done done = std::move(self->done_);
        if (self->refused_)
            done(answer, Buffer());
        else if (self->failure_)
            done(*self->failure_, Buffer());
        else
            done(answer, std::move(self->body_));
        return G_SOURCE_REMOVE;
    }

private:
    using SourceFunc = gboolean (*)(gpointer);

    GPtr<GSource> start_timer(guint milliseconds, SourceFunc callback) {
        auto source = adopt(g_timeout_source_new(milliseconds));
        g_source_set_callback(source.get(), callback, this, nullptr);
        g_source_attach(source.get(), g_main_context_get_thread_default());
        return source;
    }

    static void stop_timer(GPtr<GSource>& source) {
        if (!source) return;
        g_source_destroy(source.get());
        source.reset();
    }

    // The first failure is the one told; cancelling ends whatever call is in flight.
    void fail(std::string text) {
        if (!failure_) failure_ = Error{std::move(text)};
        g_cancellable_cancel(cancellable_.get());
    }

    void fail(GError* error) {
        fail(take_error_text(error));
    }

    // The stall window starts again: now when the request has gone out (so the connection, TLS
    // included, is up), and again when the answer's headers arrive.
    void restart_window() {
        window_.assign(1, received_);
        if (!tick_) tick_ = start_timer(1000, &Transfer::on_tick);
    }

    // The session adds "Connection: Keep-Alive" to every request just before it goes; HTTP/1.1
    // keeps connections alive without it, and the request carries nothing of the client's own.
    static void on_starting(SoupMessage* message, gpointer) {
        soup_message_headers_remove(soup_message_get_request_headers(message), "Connection");
    }

    // Only asked about a certificate that failed its checks, which is refused; what was wrong with
    // it goes with the TLS library's text, which does not say.
    static gboolean on_bad_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
        static_cast<Transfer*>(data)->certificate_errors_ = errors;
        return FALSE;
    }

    // A password the source has yet to find. The request waits for it, paused by the HTTP library
    // until its challenge is answered or cancelled; the answer may come after the transfer has ended
    // (cancelled, the program quitting), and then reaches the challenge alone.
    struct PasswordWait {
        GPtr<SoupAuth> auth;
        GPtr<GCancellable> cancellable;  // the transfer's: once cancelled, no password goes out
        bool later = false;              // the source's call returned without an answer
        bool answered = false;
        std::optional<ServerPassword> now;  // the answer given within the source's call
        Transfer* transfer = nullptr;       // the transfer, until it ends
    };

    // The server (never a proxy) asks for a password: the one the user gave for this very address's
    // origin, once. A retry means the server refused it, and the 401 is the answer. The message never
    // follows a redirect, so the address asked about is the one requested. A password the source
    // holds goes at once; one it must look for keeps the request waiting, and the thread's loop free.
    static gboolean on_password_asked(SoupMessage* message, SoupAuth* auth, gboolean retrying, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        if (retrying || soup_auth_is_for_proxy(auth)) return FALSE;
        GPtr<char> url(g_uri_to_string(soup_message_get_uri(message)));
        const char* realm = soup_auth_get_realm(auth);
        auto wait = std::make_shared<PasswordWait>();
        wait->auth.reset(SOUP_AUTH(g_object_ref(auth)));
        wait->cancellable.reset(G_CANCELLABLE(g_object_ref(self->cancellable_.get())));
        self->limits_.server_password(url.get(), realm ? realm : "", self->cancellable_.get(),
                                      [wait](std::optional<ServerPassword> password) {
                                          password_found(*wait, std::move(password));
                                      });
        if (wait->answered) {
            if (!wait->now) return FALSE;
            soup_auth_authenticate(auth, wait->now->user.c_str(), wait->now->password.c_str());
            return TRUE;
        }
        wait->later = true;
        wait->transfer = self;
        self->password_wait_ = std::move(wait);
        // The wait is the desktop's, not a stall of the server's: the stall window starts again
        // with the answer.
        stop_timer(self->tick_);
        return TRUE;  // the HTTP library pauses the request until the challenge is answered
    }

    static void password_found(PasswordWait& wait, std::optional<ServerPassword> password) {
        if (wait.answered) return;
        wait.answered = true;
        if (!wait.later) {
            wait.now = std::move(password);
            return;
        }
        // The window restarts before the request goes on, which may end the transfer.
        if (Transfer* transfer = std::exchange(wait.transfer, nullptr)) {
            transfer->restart_window();
            transfer->password_wait_.reset();  // `wait` lives on in the source's callback
        }
        if (password && !g_cancellable_is_cancelled(wait.cancellable.get()))
            soup_auth_authenticate(wait.auth.get(), password->user.c_str(), password->password.c_str());
        else
            soup_auth_cancel(wait.auth.get());  // the 401 is the answer, or the cancelled request ends
    }

    static void on_request_written(SoupMessage*, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        stop_timer(self->connect_timer_);
        self->restart_window();
    }

    static void on_answer_started(SoupMessage*, gpointer data) { static_cast<Transfer*>(data)->restart_window(); }

    static gboolean on_connect_timeout(gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        stop_timer(self->connect_timer_);
        self->fail("Could not connect to " + self->host_ + " within " + std::to_string(self->limits_.connect_timeout_s) +
                   " seconds");
        return G_SOURCE_REMOVE;
    }

    static gboolean on_tick(gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        const auto span = static_cast<std::size_t>(self->limits_.stall_seconds);
        self->window_.push_back(self->received_);
        if (self->window_.size() > span + 1) self->window_.pop_front();
        if (self->window_.size() == span + 1 && self->window_.back() - self->window_.front() < span) {
            self->fail("The transfer stalled: less than one byte a second for " +
                       std::to_string(self->limits_.stall_seconds) + " seconds");
            stop_timer(self->tick_);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        GError* error = nullptr;
        self->stream_.reset(soup_session_send_finish(SOUP_SESSION(session), result, &error));
        self->sent(error);
        if (!self->reading_) self->finish();
    }

    // The answer's headers have come, or the request failed: the body is read only of a 2xx answer.
    void sent(GError* error) {
        if (!stream_) {
            if (certificate_errors_ && g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
                return fail(take_error_text(error) + ": " + certificate_problems(certificate_errors_));
            return fail(error);
        }
        if (failure_) return;
        guint status = soup_message_get_status(message_.get());
        if (!is_2xx(status)) {
            refused_ = true;
            return;
        }
        // One allocation of the announced size keeps the peak close to the package itself, rather
        // than up to twice it while a growing buffer moves. An announced size that cannot be had is
        // only a hint lost.
        SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
        goffset expected = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
                               ? soup_message_headers_get_content_length(headers)
                               : 0;
        // A body announced over the bound is refused before a byte of it is read.
        if (expected > 0 && static_cast<std::uint64_t>(expected) > bound_.ceiling)
            return fail("The " + bound_.what + " is larger than " + size_text(bound_.ceiling) +
                        " (" + std::to_string(expected) + " bytes announced)");
        if (expected > 0 && bound_.within_announced) {
            most_ = static_cast<std::uint64_t>(expected);
            announced_ = true;
        }
        if (expected > 0) {
            try {
                body_.reserve(static_cast<std::size_t>(expected));
            } catch (const std::exception&) {
            }
        }
        read_next();
    }

    void read_next() {
        reading_ = true;
        g_input_stream_read_async(stream_.get(), chunk_.data(), chunk_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_.get(), &Transfer::on_read, this);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        GError* error = nullptr;
        gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
        self->reading_ = false;
        self->read(count, error);
        if (!self->reading_) self->finish();
    }

    // A chunk of the body, its end (0), or a failure (-1).
    void read(gssize count, GError* error) {
        if (count < 0) return fail(error);
        if (failure_) return;
        if (count == 0) {
            // The whole body: the stream is done with and its connection may go.
            g_input_stream_close(stream_.get(), nullptr, nullptr);
            stream_.reset();
            return;
        }
        if (received_ + static_cast<std::uint64_t>(count) > most_) {
            if (announced_)
                return fail("The " + bound_.what + " is larger than the " + std::to_string(most_) +
                            " bytes its server announced");
            return fail("The " + bound_.what + " is larger than " + size_text(most_));
        }
        try {
            body_.insert(body_.end(), chunk_.data(), chunk_.data() + count);
        } catch (const std::exception&) {
            return fail("The download does not fit into memory");
        }
        received_ += static_cast<std::uint64_t>(count);
        read_next();
    }

    std::string host_;
    FetchLimits limits_;
    BodyBound bound_;
    std::uint64_t most_ = 0;  // the bytes of body this transfer takes
    bool announced_ = false;  // most_ is the announced Content-Length
    GPtr<SoupSession> session_;
    GPtr<SoupMessage> message_;
    Done done_;
    GPtr<GCancellable> outside_;  // the caller's, if any
    GPtr<GCancellable> cancellable_{g_cancellable_new()};
    GPtr<GInputStream> stream_;
    std::vector<char> chunk_ = std::vector<char>(64 * 1024);
    Buffer body_;
    bool reading_ = false;    // a read has not come back yet
    bool refused_ = false;    // the status was outside 2xx: the body is not read
    std::optional<Error> failure_;
    GTlsCertificateFlags certificate_errors_ = GTlsCertificateFlags(0);
    std::shared_ptr<PasswordWait> password_wait_;  // a password the source is still looking for
    GPtr<GSource> connect_timer_;
    GPtr<GSource> tick_;
    std::uint64_t received_ = 0;           // body bytes so far
    std::deque<std::uint64_t> window_;     // received_ at each second of the stall window
};

// `done` gets `outcome` from the loop of the calling thread's main context, as a transfer answers.
template <typename Done, typename Outcome>
void answer_later(Done done, Outcome outcome) {
    struct Later {
        Done done;
        Outcome outcome;
    };
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Later> later(static_cast<Later*>(data));
            later->done(std::move(later->outcome), {});
            return G_SOURCE_REMOVE;
        },
        new Later{std::move(done), std::move(outcome)}, nullptr);
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
}

template <typename Buffer>
void get(std::string_view url, const char* accept, std::string_view running_version, FetchLimits limits,
         BodyBound bound, GCancellable* cancellable, typename Transfer<Buffer>::Done done) {
    // Every answer comes from the loop, a request that cannot be made among them.
    auto refuse = [&done](std::string text) { answer_later(std::move(done), Error{std::move(text)}); };
    std::string target(url);
    GError* error = nullptr;
    GPtr<GUri> uri(g_uri_parse(target.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error));
    if (!uri) return refuse(take_error_text(error));
    std::string scheme = g_uri_get_scheme(uri.get());
    if (scheme != "https" && scheme != "http") return refuse("Protocol \"" + scheme + "\" not supported");
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host) return refuse("No host in the URL " + target);

    std::string user_agent = "tavori-updater/" + std::string(running_version);
    // The system's trust store, certificate and host-name checks and the desktop's proxy settings
    // are the session's defaults and stay as they are; it has no cookie jar. Its I/O time limit is
    // off: Transfer keeps the bounds.
    GPtr<SoupSession> session(
        soup_session_new_with_options("user-agent", user_agent.c_str(), "timeout", 0u, "idle-timeout", 0u, nullptr));
    // The request carries Accept and User-Agent and nothing of the client's own: no Accept-Encoding.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    GPtr<SoupMessage> message(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    if (!message) return refuse("Not an HTTP address: " + target);
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", accept);
    // The same certificate as the window's for this host. The TLS library sends it only when the
    // server asks for one in the handshake.
    if (limits.client_certificate) {
        const int port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : (scheme == "https" ? 443 : 80);
        if (auto certificate = limits.client_certificate(certificate_host(host, port)))
            soup_message_set_tls_client_certificate(message.get(), certificate.get());
    }

    // The session keeps the calling thread's main context, where it was made.
    auto* transfer = new Transfer<Buffer>(host, std::move(limits), std::move(bound), std::move(session),
                                          std::move(message), cancellable, std::move(done));
    transfer->start();
}


// The calling thread's own main context, for as long as it is in scope.
class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
    ~OwnContext() {
        // What the session left to do as it went (closing connections) runs before the context goes.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context_.get());
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

private:
    GPtr<GMainContext> context_;
};

// Runs the calling thread's own main context until `answered`.
template <typename Start>
void run_until_answered(Start start) {
    OwnContext context;
    bool answered = false;
    start(answered);
    while (!answered) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
}

Result<std::optional<AvailableUpdate>> release_from_answer(const Result<Answer>& answer, const std::string& body,
                                                           const std::string& running_version, InstallKind kind,
                                                           const UpdateSettings& settings,
                                                           const std::string& install_path) {
    if (!answer) return answer.error();
    return release_from_response(static_cast<int>(answer->status), body, running_version, kind, settings,
                                 install_path);
}

Result<Bytes> package_from_answer(const Result<Answer>& answer, Bytes bytes) {
    if (!answer) return answer.error();
    if (!is_2xx(answer->status)) {
        std::string status = std::to_string(answer->status);
        if (!answer->reason.empty()) status += " " + answer->reason;
        return Error{"`Download request failed with status: " + status + "`"};
    }
    return bytes;
}

}  // namespace

void fetch_release_async(std::string_view manifest_url, std::string_view running_version, InstallKind kind,
                         const UpdateSettings& settings, std::string_view install_path, FetchLimits limits,
                         GCancellable* cancellable, ReleaseFound done) {
    const std::uint64_t ceiling = limits.max_manifest_bytes;
    get<std::string>(manifest_url, "application/json", running_version, std::move(limits),
                     BodyBound{ceiling, false, "update manifest"}, cancellable,
                     [done = std::move(done), running_version = std::string(running_version), kind, settings,
                      install_path = std::string(install_path)](Result<Answer> answer, std::string body) {
                         done(release_from_answer(answer, body, running_version, kind, settings, install_path));
                     });
}

void download_async(const AvailableUpdate& update, FetchLimits limits, GCancellable* cancellable,
                    PackageFetched done) {
    const std::uint64_t ceiling = limits.max_package_bytes;
    get<Bytes>(update.download_url, "application/octet-stream", update.current_version, std::move(limits),
               BodyBound{ceiling, true, "package"}, cancellable,
               [done = std::move(done)](Result<Answer> answer, Bytes bytes) {
                   done(package_from_answer(answer, std::move(bytes)));
               });
}

Result<std::optional<AvailableUpdate>> fetch_release(std::string_view manifest_url, std::string_view running_version,
                                                     InstallKind kind, const UpdateSettings& settings,
                                                     std::string_view install_path, FetchLimits limits) {
    std::optional<Result<std::optional<AvailableUpdate>>> outcome;
    run_until_answered([&](bool& answered) {
        fetch_release_async(manifest_url, running_version, kind, settings, install_path, std::move(limits), nullptr,
                            [&](Result<std::optional<AvailableUpdate>> found) {
                                outcome = std::move(found);
                                answered = true;
                            });
    });
    return std::move(*outcome);
}

Result<Bytes> download(const AvailableUpdate& update, FetchLimits limits) {
    std::optional<Result<Bytes>> outcome;
    run_until_answered([&](bool& answered) {
        download_async(update, std::move(limits), nullptr, [&](Result<Bytes> bytes) {
            outcome = std::move(bytes);
            answered = true;
        });
    });
    if (*outcome)
        if (auto ok = verify(update, **outcome); !ok) return ok.error();
    return std::move(*outcome);
}

}  // namespace tavori
