/*
 * Checks the page that explains a rejected TLS certificate, and the helpers around it. GLib's
 * certificate flags become plain sentences, certificate bytes become a fingerprint, and the page
 * joins the sentences with the host, issuer, fingerprint and retry address it is handed. The
 * helpers are tested alone first, then their results are looked for in the finished HTML.
 */
#include "certificate_page.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

using namespace tavori;

TEST(CertificatePage, ProblemsFollowTheFlags) {
    EXPECT_EQ(certificate_problems(G_TLS_CERTIFICATE_EXPIRED), std::vector<std::string>{"It has expired."});
    auto both = certificate_problems(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NE(both[0].find("certificate authority"), std::string::npos);
    EXPECT_EQ(both[1], "It was issued for a different host name.");
    // VALIDATE_ALL is 0x7f, GLib's seven flags together, so each flag has to yield a sentence of
    // its own.
    EXPECT_EQ(certificate_problems(G_TLS_CERTIFICATE_VALIDATE_ALL).size(), 7u);
    // With no flag set there is still one sentence, so the list of reasons never comes out empty.
    EXPECT_EQ(certificate_problems(0), std::vector<std::string>{"It was rejected for a reason the system did not name."});
}

TEST(CertificatePage, FingerprintIsTheSha256OfTheBytes) {
    EXPECT_EQ(sha256_fingerprint("abc"),
              "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
}

TEST(CertificatePage, EscapesEveryValue) {
    EXPECT_EQ(html_escape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
    CertificateTrouble trouble{"<script>alert(1)</script>", G_TLS_CERTIFICATE_EXPIRED, "AA:BB",
                               "CN=\"Evil\" <b>&</b>", "https://plan.example.org/?a=1&b=\"2\""};
    std::string html = certificate_page_html(trouble);
    // The search covers the whole page, so it also fails if the template gains a script element of
    // its own; the same goes for the bold tag below.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("CN=&quot;Evil&quot; &lt;b&gt;&amp;&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(html.find("href=\"https://plan.example.org/?a=1&amp;b=&quot;2&quot;\""), std::string::npos);
    EXPECT_NE(html.find("It has expired."), std::string::npos);
    EXPECT_NE(html.find("AA:BB"), std::string::npos);
}

TEST(CertificatePage, TellsHowToTrustAPrivateAuthority) {
    // The fourth field, the issuer, is empty here and has to show as unknown.
    std::string html = certificate_page_html({"plan.example.org", G_TLS_CERTIFICATE_UNKNOWN_CA, "AA", "", "https://x/"});
    for (const char* needle : {"/usr/local/share/ca-certificates/", "update-ca-certificates",
                               "/etc/pki/ca-trust/source/anchors/", "update-ca-trust", "<title>Tavori can&#39;t verify the service</title>",
                               "Try again", "<dd id=\"issuer\">unknown</dd>"})
        EXPECT_NE(html.find(needle), std::string::npos) << needle;
}
