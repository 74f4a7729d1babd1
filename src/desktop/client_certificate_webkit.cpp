#include "client_certificate_webkit.h"

#include "client_certificate.h"
#include "config.h"
#include "file_writer.h"
#include "i18n.h"
#include "main_thread.h"
#include "settings_file.h"

#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tavori {

namespace {

// What came of a server's request for a certificate: what the page says if the load fails.
struct Outcome {
    CertificateRequestReason reason = CertificateRequestReason::none_chosen;
    std::string file;
    std::string detail;
};

// Where a password came from, which decides what a wrong one leads to.
enum class PasswordFrom { nowhere, keyring, user };

}  // namespace

struct ClientCertificates::State {
    // The certificates opened in this run, by host: the window presents them, and the update check
    // asks for them, under the lock since the question may come from any thread.
    mutable std::mutex opened_lock;
    std::map<std::string, GPtr<GTlsCertificate>> opened;

    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Hosts that asked since the last page arrived. Kept until a page is committed or the failed load
    // takes its entry, not cleared when a load starts: the network process's question can reach the
    // program before the page process's word that the load has started.
    std::map<std::string, Outcome> asked;
    // The engine's requests that wait while a certificate is being opened, by host.
    std::map<std::string, std::vector<GPtr<WebKitAuthenticationRequest>>> waiting;
    // Loads that failed while their request waited, by host: the engine cancels a waiting request
    // when the page process's word that the load started comes after the question (a busy machine),
    // and the load is asked for again once the certificate is open.
    std::map<std::string, std::string> load_when_open;
    // Hosts whose waiting request the engine cancelled. Its load's failure can come after the
    // certificate has opened (the keyring answers between the two), and that load is then asked for
    // again too.
    std::set<std::string> cancelled_by_engine;
    // The page: about to be committed, shown, and for which server.
    bool page_pending = false;
    bool page_shown = false;
    CertificateRequest page;
    bool choosing = false;  // the file chooser or a password dialog is open
};

namespace {

using Certificates = ClientCertificates::State;

void keep_opened(Certificates* self, const std::string& host, GTlsCertificate* certificate) {
    std::lock_guard lock(self->opened_lock);
    self->opened[host].reset(G_TLS_CERTIFICATE(g_object_ref(certificate)));
}

GPtr<GTlsCertificate> opened_for(const Certificates* self, const std::string& host) {
    std::lock_guard lock(self->opened_lock);
    auto found = self->opened.find(host);
    if (found == self->opened.end()) return nullptr;
    return GPtr<GTlsCertificate>(G_TLS_CERTIFICATE(g_object_ref(found->second.get())));
}

// The dialog's own handler gets its entry as data; the certificates ride on the dialog.
constexpr const char* kCertificatesKey = "tavori-certificates";

const SecretSchema* password_schema() {
    static const std::string name = std::string(config::identifier) + ".ClientCertificate";
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"host", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"file", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// A password lives no longer than it must, and leaves no copy in freed memory.
void wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

std::string uri_host(const char* uri) {
    auto parsed = adopt(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
    if (!parsed || !g_uri_get_host(parsed.get())) return {};
    int port = g_uri_get_port(parsed.get());
    if (port <= 0) port = g_strcmp0(g_uri_get_scheme(parsed.get()), "http") == 0 ? 80 : 443;
    return certificate_host(g_uri_get_host(parsed.get()), port);
}

// The host a request of the engine's is for, as the certificates are kept.
std::string request_host(WebKitAuthenticationRequest* request) {
    return certificate_host(webkit_authentication_request_get_host(request),
                            static_cast<int>(webkit_authentication_request_get_port(request)));
}

void show_page(Certificates* self, CertificateRequest request, const char* base_uri) {
    self->page = std::move(request);
    self->page_pending = true;
    // Under the failing address, like the certificate-problem page: the engine shows a failed
    // load's page as "about:blank", which no grant of the page bridge matches.
    webkit_web_view_load_alternate_html(self->view, certificate_request_page_html(self->page).c_str(), base_uri,
                                        nullptr);
}

// The page for a load of `uri` that failed with this outcome.
void show_outcome(Certificates* self, const std::string& host, const Outcome& outcome, const std::string& uri) {
    CertificateRequest request;
    request.host = host;
    request.reason = outcome.reason;
    request.file = outcome.file;
    request.detail = outcome.detail;
    request.retry_url = uri;
    show_page(self, std::move(request), uri.c_str());
}

void present(WebKitAuthenticationRequest* request, GTlsCertificate* certificate) {
    // Asked each time, never kept by the engine: a certificate chosen later takes this one's place.
    WebKitCredential* credential = webkit_credential_new_for_certificate(certificate, WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
}

// Every request that waits for this host gets the certificate, or goes without one.
void answer_waiting(Certificates* self, const std::string& host, GTlsCertificate* certificate) {
    auto waiting = std::move(self->waiting[host]);
    self->waiting.erase(host);
    for (auto& request : waiting) {
        // Answered now: what the engine does with it from here on is not a cancellation of its own.
        g_signal_handlers_disconnect_by_data(request.get(), self);
        if (certificate)
            present(request.get(), certificate);
        else
            webkit_authentication_request_cancel(request.get());
    }
}

// One attempt to open a certificate for a host, and what follows from it.
struct Opening {
    std::string host;
    CertificateChoice choice;
    bool chosen_now = false;  // from the file chooser: remembered once it opens, then the page is loaded again
};

void open_certificate(Certificates* self, Opening opening, std::optional<std::string> password, PasswordFrom from);

void opened_certificate(Certificates* self, const Opening& opening, GTlsCertificate* certificate,
                        std::optional<std::string>& password, PasswordFrom from) {
    keep_opened(self, opening.host, certificate);
    if (opening.chosen_now)
        change_settings([&](Settings& settings) { settings.client_certificates[opening.host] = opening.choice; });
    if (password && from == PasswordFrom::user) {
        // What the keyring's own manager shows for the entry.
        const std::string label = fill(_("Tavori: the password of the certificate %1$s for %2$s"),
                                       {opening.choice.file, shown_certificate_host(opening.host)});
        secret_password_store(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password->c_str(), nullptr,
                              [](GObject*, GAsyncResult* result, gpointer) {
                                  GError* error = nullptr;
                                  if (!secret_password_store_finish(result, &error))
                                      std::cerr << "Couldn't keep the certificate's password in the Secret Service: "
                                                << take_error_text(error) << '\n';
                              },
                              nullptr, "host", opening.host.c_str(), "file", opening.choice.file.c_str(), nullptr);
    }
    if (password) wipe(*password);
    answer_waiting(self, opening.host, certificate);
    // A load that started since (a link from a second launch) has its own request, just answered.
    auto failed = self->load_when_open.extract(opening.host);
    if (opening.chosen_now && self->page_shown && self->page.host == opening.host)
        webkit_web_view_load_uri(self->view, self->page.retry_url.c_str());
    else if (failed && !webkit_web_view_is_loading(self->view))
        webkit_web_view_load_uri(self->view, failed.mapped().c_str());
}

void could_not_open(Certificates* self, const Opening& opening, Outcome outcome) {
    auto failed = self->load_when_open.extract(opening.host);
    if (failed && !opening.chosen_now && !webkit_web_view_is_loading(self->view)) {
        // The load already failed: the page it would have led to comes now. (A load that started
        // since is cancelled below, and its failure brings the page.)
        answer_waiting(self, opening.host, nullptr);
        show_outcome(self, opening.host, outcome, failed.mapped());
        return;
    }
    if (!opening.chosen_now) {
        // What the page says when the load that waits for the certificate fails.
        self->asked[opening.host] = std::move(outcome);
        answer_waiting(self, opening.host, nullptr);
        return;
    }
    answer_waiting(self, opening.host, nullptr);
    if (self->page_shown) {
        CertificateRequest request = self->page;
        request.reason = outcome.reason;
        request.file = outcome.file;
        request.detail = outcome.detail;
        const std::string base = request.retry_url;
        show_page(self, std::move(request), base.c_str());
    }
}

// A modal dialog over the window that asks for one secret: the prompt's text above a hidden entry,
// Unlock as the default answer. The entry comes back through `entry`; nothing is shown yet.
GtkWidget* secret_dialog(GtkWindow* window, const PasswordPrompt& prompt, GtkInputPurpose purpose, GtkWidget** entry) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(prompt.title.c_str(), window,
                                                    GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    _("_Cancel"), GTK_RESPONSE_CANCEL, _("_Unlock"), GTK_RESPONSE_OK,
                                                    nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    GtkWidget* label = gtk_label_new(prompt.text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    *entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(*entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(*entry), purpose);
    gtk_entry_set_activates_default(GTK_ENTRY(*entry), TRUE);
    gtk_container_add(GTK_CONTAINER(area), label);
    gtk_container_add(GTK_CONTAINER(area), *entry);
    return dialog;
}

// The password dialog, over the window; the engine's request waits meanwhile.
void ask_password(Certificates* self, Opening opening, bool again) {
    const PasswordPrompt prompt = certificate_password_prompt(opening.host, opening.choice.file, again);
    GtkWidget* entry = nullptr;
    GtkWidget* dialog = secret_dialog(self->window, prompt, GTK_INPUT_PURPOSE_PASSWORD, &entry);
    self->choosing = true;
    auto* pending = new Opening(std::move(opening));
    g_object_set_data_full(G_OBJECT(dialog), "opening", pending, [](gpointer p) { delete static_cast<Opening*>(p); });
    g_object_set_data(G_OBJECT(dialog), kCertificatesKey, self);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, GtkEntry* entry) {
        auto* self = static_cast<Certificates*>(g_object_get_data(G_OBJECT(dialog), kCertificatesKey));
        Opening opening = *static_cast<Opening*>(g_object_get_data(G_OBJECT(dialog), "opening"));
        std::optional<std::string> password;
        if (response == GTK_RESPONSE_OK) password = gtk_entry_get_text(entry);
        // The entry's own copy goes with it.
        gtk_entry_set_text(entry, "");
        gtk_widget_destroy(GTK_WIDGET(dialog));
        self->choosing = false;
        if (!password) {
            could_not_open(self, opening, {CertificateRequestReason::none_chosen, opening.choice.file, ""});
            return;
        }
        open_certificate(self, std::move(opening), std::move(password), PasswordFrom::user);
    }), entry);
    gtk_widget_show_all(dialog);
}

void open_certificate(Certificates* self, Opening opening, std::optional<std::string> password,
                      PasswordFrom from) {
    LoadedCertificate loaded = load_client_certificate(opening.choice, password ? password->c_str() : nullptr);
    if (auto* certificate = std::get_if<GPtr<GTlsCertificate>>(&loaded)) {
        opened_certificate(self, opening, certificate->get(), password, from);
        return;
    }
    if (password) wipe(*password);
    if (auto* error = std::get_if<Error>(&loaded)) {
        std::cerr << "Couldn't open the certificate " << opening.choice.file << ": " << error->text << '\n';
        could_not_open(self, opening, {CertificateRequestReason::unusable, opening.choice.file, error->text});
        return;
    }
    if (from == PasswordFrom::nowhere) {
        // Protected: the desktop's keyring may hold its password. Without a Secret Service the
        // lookup fails at once, and the user is asked.
        struct Lookup {
            Certificates* self;
            Opening opening;
        };
        auto* pending = new Lookup{self, std::move(opening)};
        secret_password_lookup(password_schema(), nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
            GError* error = nullptr;
            gchar* found = secret_password_lookup_finish(result, &error);
            discard_error(error);
            if (!found) return ask_password(lookup->self, std::move(lookup->opening), false);
            std::string password(found);
            secret_password_free(found);
            open_certificate(lookup->self, std::move(lookup->opening), std::move(password), PasswordFrom::keyring);
        }, pending, "host", pending->opening.host.c_str(), "file", pending->opening.choice.file.c_str(), nullptr);
        return;
    }
    ask_password(self, std::move(opening), from == PasswordFrom::user);
}

// A token's PIN is asked for every time the engine needs it, and kept nowhere.
void ask_pin(Certificates* self, WebKitAuthenticationRequest* request) {
    const std::string host = request_host(request);
    const bool again = webkit_authentication_request_get_certificate_pin_flags(request) & G_TLS_PASSWORD_RETRY;
    const PasswordPrompt prompt = certificate_pin_prompt(host, again);
    GtkWidget* entry = nullptr;
    GtkWidget* dialog = secret_dialog(self->window, prompt, GTK_INPUT_PURPOSE_PIN, &entry);
    g_object_set_data_full(G_OBJECT(dialog), "request", g_object_ref(request), g_object_unref);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, GtkEntry* entry) {
        auto* request = WEBKIT_AUTHENTICATION_REQUEST(g_object_get_data(G_OBJECT(dialog), "request"));
        if (response == GTK_RESPONSE_OK) {
            WebKitCredential* credential =
                webkit_credential_new_for_certificate_pin(gtk_entry_get_text(entry), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
            webkit_authentication_request_authenticate(request, credential);
            webkit_credential_free(credential);
        } else {
            webkit_authentication_request_cancel(request);
        }
        gtk_entry_set_text(entry, "");
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }), entry);
    gtk_widget_show_all(dialog);
}

// Only the two certificate schemes are this handler's; every other one goes on to the next handler
// (the engine stops at the first that takes a request).
gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, Certificates* self) {
    const WebKitAuthenticationScheme scheme = webkit_authentication_request_get_scheme(request);
    if (scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED) {
        ask_pin(self, request);
        return TRUE;
    }
    if (scheme != WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED) return FALSE;
    const std::string host = request_host(request);
    if (auto certificate = opened_for(self, host)) {
        std::string file;
        if (auto settings = read_settings().client_certificates; settings.count(host)) file = settings[host].file;
        self->asked[host] = {CertificateRequestReason::refused, file, ""};
        present(request, certificate.get());
        return TRUE;
    }
    auto remembered = read_settings().client_certificates;
    auto choice = remembered.find(host);
    if (choice == remembered.end()) {
        // Nothing to offer: the load fails, and the page offers the chooser. Popping a chooser up
        // by itself, for any host a page names, would be the server's choice, not the user's.
        self->asked[host] = {CertificateRequestReason::none_chosen, "", ""};
        webkit_authentication_request_cancel(request);
        return TRUE;
    }
    self->asked[host] = {CertificateRequestReason::refused, choice->second.file, ""};
    auto& waiting = self->waiting[host];
    waiting.emplace_back(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)));
    g_signal_connect(request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest* request, Certificates* self) {
        self->cancelled_by_engine.insert(request_host(request));
    }), self);
    if (waiting.size() == 1) open_certificate(self, Opening{host, choice->second, false}, std::nullopt, PasswordFrom::nowhere);
    return TRUE;
}

// Only a failure of a load during which the server asked for a certificate is this handler's; the
// reconnecting note takes the others.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, Certificates* self) {
    const std::string host = uri_host(uri);
    auto asked = self->asked.find(host);
    if (asked == self->asked.end()) return FALSE;
    Outcome outcome = asked->second;
    self->asked.erase(asked);
    if (auto held = self->waiting.find(host); held != self->waiting.end() && !held->second.empty()) {
        // Its certificate is still being opened (the keyring, the password dialog): the load comes
        // again once it is open, or the page says why it could not be.
        self->load_when_open[host] = uri;
        self->cancelled_by_engine.erase(host);
        return TRUE;
    }
    if (self->cancelled_by_engine.erase(host) && opened_for(self, host) &&
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        // The engine cancelled the request, and the certificate opened before this failure came: the
        // load comes again once this one has finished, unless another has started by then.
        std::string again = uri;
        post_to_main([self, again] {
            if (!webkit_web_view_is_loading(self->view)) webkit_web_view_load_uri(self->view, again.c_str());
        });
        return TRUE;
    }
    if (outcome.reason == CertificateRequestReason::refused) {
        // A certificate went out, and the connection failed for something else than the server's
        // answer to it (a server gone away): that is the reconnecting note's.
        if (!certificate_refused_by(error->domain, error->code)) return FALSE;
        outcome.detail = error->message;
        std::cerr << "The server " << host << " refused the certificate " << outcome.file << ": " << error->message << '\n';
    }
    show_outcome(self, host, outcome, uri);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Certificates* self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    self->asked.clear();
    self->cancelled_by_engine.clear();
    self->page_shown = self->page_pending;
    self->page_pending = false;
}

void choose_certificate(Certificates* self) {
    if (self->choosing) return;
    self->choosing = true;
    const std::string title = fill(_("Choose your certificate for %s"), {shown_certificate_host(self->page.host)});
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), self->window, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                               _("_Choose"), _("_Cancel"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    GtkFileFilter* certificates = gtk_file_filter_new();
    gtk_file_filter_set_name(certificates, _("Certificates (PKCS #12, PEM)"));
    for (const char* pattern : {"*.p12", "*.pfx", "*.pem", "*.crt", "*.cer", "*.key", "*.P12", "*.PFX", "*.PEM"})
        gtk_file_filter_add_pattern(certificates, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), certificates);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, _("All files"));
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* chooser, gint response, Certificates* self) {
        self->choosing = false;
        std::vector<ChosenFile> files;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
            for (GSList* item = chosen; item; item = item->next) {
                auto* path = static_cast<char*>(item->data);
                files.push_back({path, read_file(path, 1 << 20).value_or("")});
                g_free(path);
            }
            g_slist_free(chosen);
        }
        g_object_unref(chooser);
        if (files.empty() || !self->page_shown) return;  // cancelled, or the page is gone meanwhile
        auto choice = choice_from_files(files);
        if (!choice) {
            CertificateRequest request = self->page;
            request.reason = CertificateRequestReason::unusable;
            request.file = files.front().path;
            request.detail = choice.error().text;
            const std::string base = request.retry_url;
            show_page(self, std::move(request), base.c_str());
            return;
        }
        open_certificate(self, Opening{self->page.host, *choice, true}, std::nullopt, PasswordFrom::nowhere);
    }), self);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The page's "Choose a Certificate…" button loads an address of the program's own; it opens the
// chooser, and only from the page: anywhere else the address leads nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          Certificates* self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (g_strcmp0(uri, std::string(kChooseCertificateUrl).c_str()) != 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (self->page_shown && webkit_navigation_action_is_user_gesture(action)) choose_certificate(self);
    return TRUE;
}

}  // namespace

ClientCertificates::ClientCertificates() : state_(std::make_unique<State>()) {}

ClientCertificates::~ClientCertificates() {
    if (state_->view) g_signal_handlers_disconnect_by_data(state_->view, state_.get());
}

void ClientCertificates::offer(GtkWindow* window, WebKitWebView* view) {
    require_main_thread("ClientCertificates::offer");
    State* self = state_.get();
    self->window = window;
    self->view = view;
    g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), self);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
}

GPtr<GTlsCertificate> ClientCertificates::for_host(const std::string& host) const {
    return opened_for(state_.get(), host);
}

}  // namespace tavori
