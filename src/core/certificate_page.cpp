/*
 * Builds the HTML page shown when a service's TLS certificate is rejected, and the texts that go
 * into it. The rejection flags become sentences, the raw certificate becomes a readable SHA-256
 * fingerprint, and certificate_page_html joins these with the host, issuer and retry address of a
 * CertificateTrouble. Sentences stay untranslated until the page is put together; there each is
 * translated first and escaped second. Nothing here keeps state between calls.
 */
#include "certificate_page.h"

#include "glib_ptr.h"
#include "i18n.h"

#include <gio/gio.h>

namespace tavori {

// Tests each known bit separately, so several reasons can come back, in table order: flags 10 (bad
// identity 2 plus expired 8) gives the host name sentence, then the expiry one. The texts are
// catalogue keys, which the caller still has to pass through _().
std::vector<std::string> certificate_problems(unsigned flags) {
    static const std::pair<unsigned, const char*> known[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA,
         N_("It was not issued by a certificate authority that this computer trusts (a self-signed certificate or a "
         "private authority).")},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, N_("It was issued for a different host name.")},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, N_("It is not valid yet (check the computer's clock).")},
        {G_TLS_CERTIFICATE_EXPIRED, N_("It has expired.")},
        {G_TLS_CERTIFICATE_REVOKED, N_("It has been revoked by its issuer.")},
        {G_TLS_CERTIFICATE_INSECURE, N_("It uses an algorithm that is no longer considered safe.")},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, N_("It could not be checked.")},
    };
    std::vector<std::string> problems;
    for (const auto& [flag, text] : known)
        if (flags & flag) problems.emplace_back(text);
    // Reached with flags 0 or with only bits the table lacks, so the list is never empty and the
    // page always has a reason to show.
    if (problems.empty()) problems.emplace_back(N_("It was rejected for a reason the system did not name."));
    return problems;
}

std::string sha256_fingerprint(std::string_view der) {
    auto checksum = adopt(g_checksum_new(G_CHECKSUM_SHA256));
    // The explicit length matters: DER is binary and may hold zero bytes, at which a length of -1
    // would stop.
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(der.data()), static_cast<gssize>(der.size()));
    // The digest text belongs to the checksum object, hence the copy. Reading it also closes the
    // checksum, so no data can be added afterwards.
    std::string hex = g_checksum_get_string(checksum.get());
    std::string out;
    // SHA-256 gives 64 hex digits, an even count, so i + 1 stays in range. Digits starting "3fa0"
    // become "3F:A0", and the full result is 95 characters.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += static_cast<char>(g_ascii_toupper(hex[i]));
        out += static_cast<char>(g_ascii_toupper(hex[i + 1]));
    }
    return out;
}

namespace {

// Works byte by byte in a single pass, so an ampersand it writes itself is not escaped again. The
// characters replaced are all ASCII, which leaves multibyte UTF-8 sequences intact.
std::string escape(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += quotes ? "&quot;" : "\""; break;
            case '\'': out += quotes ? "&#39;" : "'"; break;
            default: out += c;
        }
    }
    return out;
}

// A translated sentence of the page: the catalogue's text escaped as element content, then its
// "%s" filled with markup of the page's own (a host name in a span, a file name in code).
std::string page_text(const char* text, std::initializer_list<std::string_view> markup = {}) {
    // Escaping has to come before filling, or the page's own tags would show up as text. The
    // markup is therefore inserted as it is, and a caller must escape any outside value in it
    // first.
    return fill(html_escape_content(_(text)), markup);
}

}  // namespace

// Escapes quotes too, so the result also fits inside a quoted attribute such as the button's href.
std::string html_escape(std::string_view text) { return escape(text, true); }

// Leaves quotes as they are, so use it for text between tags, not in attribute values.
std::string html_escape_content(std::string_view text) { return escape(text, false); }

std::string certificate_page_html(const CertificateTrouble& trouble) {
    // Escaped once here because it is used twice below: inside the heading's span, which page_text
    // does not escape, and in the details list.
    const std::string host = html_escape(trouble.host);
    std::string problems;
    // The lookup needs the sentence exactly as certificate_problems returned it; an escaped one
    // could miss its catalogue entry.
    for (const auto& problem : certificate_problems(trouble.flags)) problems += "<li>" + html_escape(_(problem.c_str())) + "</li>";
    const std::string issuer = html_escape(trouble.issuer.empty() ? _("unknown") : trouble.issuer);
    // No script and no resource from anywhere: the page must not reach the host again by itself;
    // only the button does, once per press. The empty icon keeps the engine from asking the host
    // for one.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(_(kCertificatePageTitle)) +
           "</title><link rel=\"icon\" href=\"data:,\"><style>"
           "body{font:15px/1.5 system-ui,sans-serif;max-width:46em;margin:3em auto;padding:0 1.5em;color:#222}"
           "@media (prefers-color-scheme:dark){body{background:#1e1e1e;color:#ddd}code,pre{background:#333!important}}"
           "h1{font-size:1.4em}code,pre{background:#f2f2f2;border-radius:4px;padding:.1em .3em}"
           "pre{padding:.6em .8em;overflow-x:auto}dd{margin:0 0 .6em 0}dt{font-weight:600}"
           ".fp{font-family:monospace;word-break:break-all}"
           "a.button{display:inline-block;margin-top:1em;padding:.5em 1.2em;border-radius:6px;background:#2a6df4;"
           "color:#fff;text-decoration:none}</style></head><body>"
           "<h1>" + page_text(N_("Tavori couldn't connect securely to %s"), {"<span id=\"host\">" + host + "</span>"}) +
           "</h1><p>" + page_text(N_("The service's certificate was rejected, so nothing was sent to it:")) +
           "</p><ul id=\"problems\">" + problems +
           "</ul><dl><dt>" + page_text(N_("Host")) + "</dt><dd>" + host + "</dd>"
           "<dt>" + page_text(N_("SHA-256 fingerprint")) + "</dt><dd class=\"fp\" id=\"fingerprint\">" +
           html_escape(trouble.fingerprint) +
           "</dd><dt>" + page_text(N_("Issuer")) + "</dt><dd id=\"issuer\">" + issuer + "</dd></dl>"
           "<h2>" + page_text(N_("If the service uses your own certificate authority")) + "</h2>"
           "<p>" + page_text(N_("Tavori trusts only the system's certificate store. Compare the fingerprint above "
                                "with the one of your server's certificate, then add the authority's certificate "
                                "(a PEM file; here %s) to the system store and start Tavori again."),
                             {"<code>my-ca.crt</code>"}) + "</p>"
           "<p>" + page_text(N_("Debian and Ubuntu (the file name must end in %s):"), {"<code>.crt</code>"}) + "</p>"
           "<pre>sudo cp my-ca.crt /usr/local/share/ca-certificates/\nsudo update-ca-certificates</pre>"
           "<p>" + page_text(N_("Fedora:")) + "</p>"
           "<pre>sudo cp my-ca.crt /etc/pki/ca-trust/source/anchors/\nsudo update-ca-trust</pre>"
           "<a class=\"button\" id=\"retry\" href=\"" + html_escape(trouble.retry_url) + "\">" +
           page_text(N_("Try again")) + "</a></body></html>";
}

}  // namespace tavori
