#include "certificate_page_gtk.h"

#include "certificate_page.h"
#include "glib_ptr.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <iostream>

namespace tavori {

namespace {

std::string host_of(const char* uri) {
    auto parsed = adopt(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
    if (!parsed) return uri ? uri : "";
    std::string host = g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
    if (g_uri_get_port(parsed.get()) > 0) host += ":" + std::to_string(g_uri_get_port(parsed.get()));
    return host;
}

// The engine stops the load before anything is sent; this only replaces its error page. The
// certificate is never added as an exception, and nothing here loads the address again: the page's
// button does, once per press.
gboolean on_tls_errors(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags errors, std::string* retry_url) {
    CertificateTrouble trouble;
    trouble.host = host_of(failing_uri);
    trouble.flags = errors;
    trouble.retry_url = *retry_url;
    if (certificate) {
        GByteArray* der_out = nullptr;
        g_object_get(certificate, "certificate", &der_out, nullptr);
        if (auto der = adopt(der_out))
            trouble.fingerprint = sha256_fingerprint(
                std::string_view(reinterpret_cast<const char*>(der->data), der->len));
        if (auto issuer = adopt(g_tls_certificate_get_issuer_name(certificate))) trouble.issuer = issuer.get();
    }
    std::cerr << "Couldn't verify the certificate of " << trouble.host << ": " << certificate_problems(errors).front()
              << '\n';
    // Given the failing address as its base, like the reconnecting note. The engine shows such a
    // page of a failed load as "about:blank", an address that no grant of the page bridge matches,
    // so the page has no command at all.
    webkit_web_view_load_alternate_html(view, certificate_page_html(trouble).c_str(), failing_uri, nullptr);
    return TRUE;
}

}  // namespace

void explain_certificate_trouble(WebKitWebView* view, std::string retry_url) {
    auto* url = new std::string(std::move(retry_url));  // lives as long as the view: the process
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), url);
}

}  // namespace tavori
