// Client certificates: a home server locked with mutual TLS asks whoever connects for a certificate
// that only the user's own devices hold. The user chooses one (a PKCS#12 file, or a PEM certificate
// with its key); the program remembers the file for that host and presents it to the same host
// again, in the window and in the update check. The page the window shows in place of the engine's
// error when a server asks and none is chosen, or it refuses the one it got.
#pragma once

#include "glib_ptr.h"
#include "i18n.h"
#include "result.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavori {

// What the user chose for one host: the file that holds the certificate and, for PEM, the file
// that holds its private key when that is another one. Both absolute paths.
struct CertificateChoice {
    std::string file;
    std::string key_file;  // empty: `file` holds the key too (PEM), or it is PKCS#12
    bool operator==(const CertificateChoice&) const = default;
};

// How both the web engine and the update check name the server that asks: the host in lower
// case, a colon and the port, always written ("plan.example.org:443").
std::string certificate_host(std::string_view host, int port);

// The same as the page shows it: without ":443".
std::string shown_certificate_host(std::string_view certificate_host);

// PKCS#12 (".p12", ".pfx", in any case) or PEM (anything else), by the file's name.
bool is_pkcs12_file(std::string_view path);

// A file that the user chose, with its text: enough to tell a certificate from a key.
struct ChosenFile {
    std::string path;
    std::string text;
};

// One or two chosen files as a choice: a PKCS#12 file alone; a PEM file with both the certificate
// and the key; or a PEM certificate and a PEM key, in either order. Anything else is an error the
// page shows (in English, the log's language; the page shows it through _()).
Result<CertificateChoice> choice_from_files(const std::vector<ChosenFile>& files);

// A certificate loaded with its private key, ready to present; or why not. `needs_password`: the
// file is protected and the password given (none, or a wrong one) does not open it.
struct CertificateNeedsPassword {};
using LoadedCertificate = std::variant<GPtr<GTlsCertificate>, CertificateNeedsPassword, Error>;
LoadedCertificate load_client_certificate(const CertificateChoice& choice, const char* password);

// Why the window shows the page.
enum class CertificateRequestReason {
    none_chosen,  // the server asked and no certificate is chosen for it
    refused,      // the server refused the certificate it got
    unusable,     // the chosen file could not be used (missing, not a certificate, no key)
};

// Whether a load that failed after the certificate went out failed because the server refused it.
// The server checks the certificate only after the client has finished its side of the handshake
// (TLS 1.3), so its refusal reaches the client either as its alert or, when the request is already
// on its way, as the connection it closed: both are the server's answer to the certificate. A
// server that cannot be reached fails before it asks for a certificate at all.
bool certificate_refused_by(GQuark domain, int code);

struct CertificateRequest {
    std::string host;  // certificate_host of the server that asked
    CertificateRequestReason reason = CertificateRequestReason::none_chosen;
    std::string file;    // the certificate file presented or tried; empty with none_chosen
    std::string detail;  // refused: the TLS library's text; unusable: why
    std::string retry_url;
};

// What the page's "Choose a certificate…" button loads; the window opens the file chooser instead,
// and only while this page is what it shows.
inline constexpr std::string_view kChooseCertificateUrl = "tavori://localhost/choose-certificate";

inline constexpr const char* kCertificateRequestTitle = N_("Tavori needs your certificate");

// The whole page, every value escaped; no script and nothing loaded from anywhere.
std::string certificate_request_page_html(const CertificateRequest& request);

// The dialog that asks for a certificate file's password (or a token's PIN): its title and text.
struct PasswordPrompt {
    std::string title;
    std::string text;
};
// `file`: the certificate file's name as shown; `again`: the last password given did not open it.
PasswordPrompt certificate_password_prompt(std::string_view host, std::string_view file, bool again);
PasswordPrompt certificate_pin_prompt(std::string_view host, bool again);

}  // namespace tavori
