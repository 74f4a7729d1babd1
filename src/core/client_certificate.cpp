#include "client_certificate.h"

#include "certificate_page.h"
#include "file_writer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tavori {

namespace {

// A certificate file is a few kilobytes; a chain with its key rarely more than a few dozen.
constexpr std::size_t kCertificateFileMaxBytes = 1 << 20;

bool ends_with_ci(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                      });
}

bool has_certificate(std::string_view text) { return text.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos; }

// "-----BEGIN PRIVATE KEY-----", "... RSA PRIVATE KEY-----", "... EC PRIVATE KEY-----", the encrypted forms.
bool has_key(std::string_view text) {
    for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos; at = text.find("-----BEGIN ", at + 1)) {
        const std::size_t end = text.find("-----", at + 11);
        if (end == std::string_view::npos) return false;
        if (text.substr(at, end - at).find("PRIVATE KEY") != std::string_view::npos) return true;
    }
    return false;
}

bool has_encrypted_key(std::string_view text) {
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
           text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

bool has_private_key(GTlsCertificate* certificate) {
    char* pem = nullptr;
    char* uri = nullptr;
    g_object_get(certificate, "private-key-pem", &pem, "private-key-pkcs11-uri", &uri, nullptr);
    const bool found = pem || uri;
    g_free(pem);
    g_free(uri);
    return found;
}

std::string page_text(const char* text, std::initializer_list<std::string_view> markup = {}) {
    return fill(html_escape_content(_(text)), markup);
}

std::string file_name(std::string_view path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string certificate_host(std::string_view host, int port) {
    std::string out(host);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out + ":" + std::to_string(port);
}

std::string shown_certificate_host(std::string_view certificate_host) {
    if (ends_with_ci(certificate_host, ":443")) certificate_host.remove_suffix(4);
    return std::string(certificate_host);
}

bool is_pkcs12_file(std::string_view path) { return ends_with_ci(path, ".p12") || ends_with_ci(path, ".pfx"); }

Result<CertificateChoice> choice_from_files(const std::vector<ChosenFile>& files) {
    if (files.empty() || files.size() > 2) return Error{N_("Choose one certificate file, or a certificate and its key.")};
    // The settings file is JSON, which holds text only.
    for (const ChosenFile& file : files)
        if (!g_utf8_validate(file.path.data(), static_cast<gssize>(file.path.size()), nullptr))
            return Error{N_("The file's name is not valid text. Rename it and choose it again.")};
    if (files.size() == 1) {
        const ChosenFile& only = files.front();
        if (is_pkcs12_file(only.path)) return CertificateChoice{only.path, ""};
        if (!has_certificate(only.text)) return Error{N_("The file holds no certificate in the PEM format.")};
        if (!has_key(only.text))
            return Error{N_("The file holds no private key. Choose the certificate and its key file together.")};
        return CertificateChoice{only.path, ""};
    }
    const ChosenFile* certificate = nullptr;
    const ChosenFile* key = nullptr;
    for (const ChosenFile& file : files) {
        if (is_pkcs12_file(file.path)) return Error{N_("Choose one certificate file, or a certificate and its key.")};
        if (has_certificate(file.text) && !certificate)
            certificate = &file;
        else if (has_key(file.text) && !key)
            key = &file;
    }
    if (!certificate) return Error{N_("The file holds no certificate in the PEM format.")};
    if (!key) return Error{N_("The file holds no private key. Choose the certificate and its key file together.")};
    return CertificateChoice{certificate->path, key->path};
}

LoadedCertificate load_client_certificate(const CertificateChoice& choice, const char* password) {
    GError* error = nullptr;
    GTlsCertificate* made = nullptr;
    if (is_pkcs12_file(choice.file)) {
        auto bytes = read_file(choice.file, kCertificateFileMaxBytes);
        if (!bytes) return Error{"Can't read " + choice.file};
        const auto* data = reinterpret_cast<const guint8*>(bytes->data());
        // A file exported without a password opens with none or with the empty one, depending on the tool.
        made = g_tls_certificate_new_from_pkcs12(data, bytes->size(), password, &error);
        if (!made && !password && g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD)) {
            g_clear_error(&error);
            made = g_tls_certificate_new_from_pkcs12(data, bytes->size(), "", &error);
        }
        if (!made && g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD)) {
            g_clear_error(&error);
            return CertificateNeedsPassword{};
        }
    } else {
        const std::string& key_file = choice.key_file.empty() ? choice.file : choice.key_file;
        if (auto key_text = read_file(key_file, kCertificateFileMaxBytes); key_text && has_encrypted_key(*key_text))
            return Error{N_("The private key is encrypted, which a PEM key file here cannot be. Export the "
                            "certificate and its key as a PKCS #12 file (.p12), which may carry a password.")};
        made = choice.key_file.empty() ? g_tls_certificate_new_from_file(choice.file.c_str(), &error)
                                       : g_tls_certificate_new_from_files(choice.file.c_str(), choice.key_file.c_str(),
                                                                          &error);
    }
    if (!made) return Error{take_error_text(error)};
    auto certificate = adopt(made);
    if (!has_private_key(certificate.get()))
        return Error{N_("The file holds no private key. Choose the certificate and its key file together.")};
    return certificate;
}

bool certificate_refused_by(GQuark domain, int code) {
    return domain == G_TLS_ERROR || (domain == G_IO_ERROR && code == G_IO_ERROR_CONNECTION_CLOSED);
}

std::string certificate_request_page_html(const CertificateRequest& request) {
    const std::string host = "<span id=\"host\">" + html_escape(shown_certificate_host(request.host)) + "</span>";
    const std::string file = "<code id=\"file\">" + html_escape(file_name(request.file)) + "</code>";
    std::string why;
    switch (request.reason) {
        case CertificateRequestReason::none_chosen:
            why = "<p id=\"reason\">" +
                  page_text(N_("This server lets in only devices that present a certificate of their own. Choose "
                               "the certificate you were given for it: a PKCS #12 file (.p12 or .pfx), or a PEM "
                               "certificate together with its key.")) +
                  "</p>";
            break;
        case CertificateRequestReason::refused:
            why = "<p id=\"reason\">" + page_text(N_("The server refused the certificate %s."), {file}) + "</p>";
            break;
        case CertificateRequestReason::unusable:
            why = "<p id=\"reason\">" + page_text(N_("The certificate %s could not be used."), {file}) + "</p>";
            break;
    }
    if (!request.detail.empty()) why += "<p><code id=\"detail\">" + html_escape(_(request.detail.c_str())) + "</code></p>";
    // As the certificate-problem page: nothing here reaches the server by itself, only a press of a
    // button does.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(_(kCertificateRequestTitle)) +
           "</title><link rel=\"icon\" href=\"data:,\"><style>"
           "body{font:15px/1.5 system-ui,sans-serif;max-width:46em;margin:3em auto;padding:0 1.5em;color:#222}"
           "@media (prefers-color-scheme:dark){body{background:#1e1e1e;color:#ddd}code{background:#333!important}}"
           "h1{font-size:1.4em}code{background:#f2f2f2;border-radius:4px;padding:.1em .3em}"
           "a.button{display:inline-block;margin:1em .6em 0 0;padding:.5em 1.2em;border-radius:6px;background:#2a6df4;"
           "color:#fff;text-decoration:none}a.button.second{background:#666}</style></head><body>"
           "<h1>" + page_text(N_("%s asks for your certificate"), {host}) + "</h1>" + why +
           "<p>" + page_text(N_("Tavori remembers the certificate for this server and presents it to it again, for the "
                                "page and for updates. A password is kept in the desktop's keyring where there is "
                                "one; elsewhere Tavori asks for it once each time it starts.")) + "</p>"
           "<a class=\"button\" id=\"choose\" href=\"" + html_escape(kChooseCertificateUrl) + "\">" +
           page_text(N_("Choose a Certificate\u2026")) + "</a>"
           "<a class=\"button second\" id=\"retry\" href=\"" + html_escape(request.retry_url) + "\">" +
           page_text(N_("Try again")) + "</a></body></html>";
}

PasswordPrompt certificate_password_prompt(std::string_view host, std::string_view file, bool again) {
    const std::string shown = shown_certificate_host(host);
    const std::string name = file_name(file);
    if (again) return {_("Certificate password"), fill(_("The password did not open %s. Enter it again."), {name})};
    return {_("Certificate password"),
            fill(_("%1$s asks for your certificate. Enter the password of %2$s."), {shown, name})};
}

PasswordPrompt certificate_pin_prompt(std::string_view host, bool again) {
    const std::string shown = shown_certificate_host(host);
    if (again) return {_("Security token PIN"), _("The PIN was not accepted. Enter it again.")};
    return {_("Security token PIN"), fill(_("%s asks for your certificate. Enter the PIN of your security token."), {shown})};
}

}  // namespace tavori
