#include "server_password_webkit.h"

#include "config.h"
#include "glib_ptr.h"
#include "main_thread.h"
#include "server_passwords.h"
#include "url.h"

#include <libsecret/secret.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

namespace tavori {

namespace {

// Owners of the handles only this file holds.
struct CredentialFree {
    void operator()(WebKitCredential* credential) const { webkit_credential_free(credential); }
};
struct SecurityOriginUnref {
    void operator()(WebKitSecurityOrigin* origin) const { webkit_security_origin_unref(origin); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct RetrievablesFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

std::optional<HttpOrigin> home_origin() {
    auto service = parse_service_url(config::service_url);
    return service ? http_origin_of(service->text) : std::nullopt;
}

// What the engine keeps when the user ticks "Remember password" in its dialog: an item of the
// Secret Service's network-password schema for the server, its port, the scheme and the realm
// (which the schema calls the domain). The search does not unlock a locked store: a check in the
// background must not put the desktop's unlock prompt in front of the user.
//
// Every call to the store is asynchronous, on the asking thread's main context (the GUI thread's, in
// the program): a Secret Service that is slow or hung keeps the request waiting, never the window.
// One search, then the items it found read one by one until one has a user and a password; the
// search owns itself until it has answered, once.
class StoreSearch {
public:
    static void start(const HttpOrigin& origin, std::string_view realm, GCancellable* cancellable,
                      PasswordFound found) {
        std::unique_ptr<GHashTable, HashTableUnref> wanted(
            g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
        g_hash_table_insert(wanted.get(), const_cast<char*>("server"), g_strdup(origin.host.c_str()));
        g_hash_table_insert(wanted.get(), const_cast<char*>("protocol"), g_strdup(origin.scheme.c_str()));
        g_hash_table_insert(wanted.get(), const_cast<char*>("port"), g_strdup(std::to_string(origin.port).c_str()));
        if (!realm.empty())
            g_hash_table_insert(wanted.get(), const_cast<char*>("domain"), g_strndup(realm.data(), realm.size()));
        auto* search = new StoreSearch(cancellable, std::move(found));
        secret_password_searchv(SECRET_SCHEMA_COMPAT_NETWORK, wanted.get(), SECRET_SEARCH_ALL, cancellable,
                                &StoreSearch::on_searched, search);
    }

private:
    StoreSearch(GCancellable* cancellable, PasswordFound found) : found_(std::move(found)) {
        if (cancellable) cancellable_.reset(G_CANCELLABLE(g_object_ref(cancellable)));
    }

    static void on_searched(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<StoreSearch*>(data);
        GError* error = nullptr;
        self->items_.reset(secret_password_search_finish(result, &error));
        discard_error(error);  // no Secret Service, or nothing in it: only this session's passwords
        self->next_ = self->items_.get();
        self->read_next();
    }

    void read_next() {
        if (!next_ || g_cancellable_is_cancelled(cancellable_.get())) return answer(std::nullopt);
        auto* retrievable = static_cast<SecretRetrievable*>(next_->data);
        next_ = next_->next;
        secret_retrievable_retrieve_secret(retrievable, cancellable_.get(), &StoreSearch::on_retrieved, this);
    }

    static void on_retrieved(GObject* object, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<StoreSearch*>(data);
        auto* retrievable = SECRET_RETRIEVABLE(object);
        GError* error = nullptr;
        std::unique_ptr<SecretValue, SecretValueUnref> secret(
            secret_retrievable_retrieve_secret_finish(retrievable, result, &error));
        discard_error(error);  // a locked item, or one the store could not read: the next one
        std::unique_ptr<GHashTable, HashTableUnref> attributes(secret_retrievable_get_attributes(retrievable));
        const char* user = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes.get(), "user")) : nullptr;
        const char* password = secret ? secret_value_get_text(secret.get()) : nullptr;
        if (user && *user && password) return self->answer(ServerPassword{user, password});
        self->read_next();
    }

    void answer(std::optional<ServerPassword> password) {
        std::unique_ptr<StoreSearch> self(this);
        found_(std::move(password));
    }

    PasswordFound found_;
    GPtr<GCancellable> cancellable_;
    std::unique_ptr<GList, RetrievablesFree> items_;
    GList* next_ = nullptr;  // the item to read next
};

bool asks_for_a_password(WebKitAuthenticationScheme scheme) {
    switch (scheme) {
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
        case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
            return true;
        default:  // client certificates, their PINs, server trust, Negotiate: not a password of the user's
            return false;
    }
}

// Which prompt an answer belongs to.
struct Prompt {
    ServerPasswords* passwords;
    HttpOrigin origin;
    std::string realm;
};

std::optional<HttpOrigin> origin_of(WebKitAuthenticationRequest* request) {
    std::unique_ptr<WebKitSecurityOrigin, SecurityOriginUnref> origin(
        webkit_authentication_request_get_security_origin(request));
    if (!origin) return std::nullopt;
    const char* scheme = webkit_security_origin_get_protocol(origin.get());
    const char* host = webkit_security_origin_get_host(origin.get());
    return http_origin(scheme ? scheme : "", host ? host : "", webkit_security_origin_get_port(origin.get()));
}

// The user answered (or a remembered password did). A password the user did not want kept even for
// the session is not kept here either.
void on_authenticated(WebKitAuthenticationRequest*, WebKitCredential* credential, Prompt* prompt) {
    if (!credential || webkit_credential_get_persistence(credential) == WEBKIT_CREDENTIAL_PERSISTENCE_NONE) return;
    const char* user = webkit_credential_get_username(credential);
    const char* password = webkit_credential_get_password(credential);
    if (!user || !password) return;
    prompt->passwords->remember(prompt->origin, prompt->realm, ServerPassword{user, password});
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, HomeServerPasswords* self) {
    if (!asks_for_a_password(webkit_authentication_request_get_scheme(request)) ||
        webkit_authentication_request_is_for_proxy(request))
        return FALSE;
    auto origin = origin_of(request);
    if (!origin) return FALSE;
    const char* realm = webkit_authentication_request_get_realm(request);
    auto* prompt = new Prompt{&self->passwords(), *origin, realm ? realm : ""};
    const bool retry = webkit_authentication_request_is_retry(request);
    // Asked again: the server refused what it was given, and the update check must not send it.
    if (retry) self->passwords().forget(prompt->origin, prompt->realm);
    g_signal_connect_data(request, "authenticated", G_CALLBACK(on_authenticated), prompt,
                          [](gpointer data, GClosure*) { delete static_cast<Prompt*>(data); }, GConnectFlags(0));

    // The home server's first prompt of a run, with a password the user asked to remember: answered
    // with it, since a window that starts hidden at login would otherwise wait at the prompt, its
    // reminders with it, until the user happens to open it. A refused one brings the engine's
    // dialog, once per refusal.
    if (!retry && origin == home_origin()) {
        std::unique_ptr<WebKitCredential, CredentialFree> kept(webkit_authentication_request_get_proposed_credential(request));
        if (kept && webkit_credential_get_persistence(kept.get()) == WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT &&
            webkit_credential_has_password(kept.get())) {
            webkit_authentication_request_authenticate(request, kept.get());
            return TRUE;
        }
    }
    return FALSE;  // the engine's own dialog asks
}

}  // namespace

HomeServerPasswords::HomeServerPasswords() : passwords_(home_origin(), &StoreSearch::start) {}

HomeServerPasswords::~HomeServerPasswords() {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

void HomeServerPasswords::follow(WebKitWebView* view) {
    require_main_thread("HomeServerPasswords::follow");
    view_ = view;
    g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), this);
}

ServerPasswordSource HomeServerPasswords::source() {
    return [this](std::string_view url, std::string_view realm, GCancellable* cancellable, PasswordFound found) {
        passwords_.for_request(url, realm, cancellable, std::move(found));
    };
}

}  // namespace tavori
