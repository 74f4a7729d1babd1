// The page the window shows in place of the engine's own error when the service's certificate is
// rejected: what is wrong, which certificate it is, and how to make the system trust a private
// authority. The program itself never accepts a certificate that the system store does not.
#pragma once

#include "i18n.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavori {

struct CertificateTrouble {
    std::string host;
    unsigned flags = 0;        // GTlsCertificateFlags
    std::string fingerprint;   // sha256_fingerprint of the certificate
    std::string issuer;        // the issuer's distinguished name; empty when unknown
    std::string retry_url;     // what the "Try again" button loads
};

// One sentence per problem the flags name, in the order of the flags; a generic sentence when
// they name none. In English (the log's language): the page shows each through _().
std::vector<std::string> certificate_problems(unsigned flags);

// The SHA-256 digest of the certificate's DER bytes as upper-case hex pairs joined by ":", the way
// openssl shows it.
std::string sha256_fingerprint(std::string_view der);

// Text made safe for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);
// Text made safe for HTML element content only: quotes stay as they are.
std::string html_escape_content(std::string_view text);

// The whole page, every value escaped. Its title is kCertificatePageTitle.
std::string certificate_page_html(const CertificateTrouble& trouble);

inline constexpr const char* kCertificatePageTitle = N_("Tavori can't verify the service");

}  // namespace tavori
