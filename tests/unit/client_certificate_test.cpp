#include "client_certificate.h"

#include "file_writer.h"
#include "page_zoom.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <variant>

using namespace tavori;

namespace {

TEST(ClientCertificate, HostsAreNamedWithTheirPort) {
    EXPECT_EQ(certificate_host("Plan.Example.ORG", 443), "plan.example.org:443");
    EXPECT_EQ(certificate_host("localhost", 28432), "localhost:28432");
    EXPECT_EQ(shown_certificate_host("plan.example.org:443"), "plan.example.org");
    EXPECT_EQ(shown_certificate_host("plan.example.org:8443"), "plan.example.org:8443");
}

TEST(ClientCertificate, ARefusalIsTheServersAlertOrTheConnectionItClosed) {
    EXPECT_TRUE(certificate_refused_by(G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE));
    EXPECT_TRUE(certificate_refused_by(G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED));
    // "Error sending data: Connection reset by peer" (and a broken pipe, the same code).
    EXPECT_TRUE(certificate_refused_by(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED));
    EXPECT_TRUE(certificate_refused_by(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE));
    // What a server that is gone or a network that is down gives: the reconnecting note's.
    EXPECT_FALSE(certificate_refused_by(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
    EXPECT_FALSE(certificate_refused_by(G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
    EXPECT_FALSE(certificate_refused_by(G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE));
    EXPECT_FALSE(certificate_refused_by(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND));
    EXPECT_FALSE(certificate_refused_by(g_quark_from_static_string("WebKitNetworkError"), 302));
}

TEST(ClientCertificate, Pkcs12IsKnownByItsName) {
    for (const char* path : {"/a/me.p12", "/a/me.PFX", "/a/me.Pfx", "/a/x.pem.p12"}) EXPECT_TRUE(is_pkcs12_file(path)) << path;
    for (const char* path : {"/a/me.pem", "/a/me.crt", "/a/p12", "/a/.p1"}) EXPECT_FALSE(is_pkcs12_file(path)) << path;
}

constexpr const char* kCert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
constexpr const char* kKey = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
constexpr const char* kRsaKey = "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n";

TEST(ClientCertificate, ChosenFilesMakeAChoice) {
    struct Case {
        std::vector<ChosenFile> files;
        CertificateChoice choice;  // empty file: an error
    };
    const std::string both = std::string(kCert) + kKey;
    const Case cases[] = {
        {{{"/c/me.p12", "\x30\x82 binary"}}, {"/c/me.p12", ""}},
        {{{"/c/me.pem", both}}, {"/c/me.pem", ""}},
        {{{"/c/me.crt", kCert}, {"/c/me.key", kKey}}, {"/c/me.crt", "/c/me.key"}},
        {{{"/c/me.key", kRsaKey}, {"/c/me.crt", kCert}}, {"/c/me.crt", "/c/me.key"}},
        {{{"/c/me.crt", kCert}}, {}},                            // no key
        {{{"/c/me.key", kKey}}, {}},                             // no certificate
        {{{"/c/a.crt", kCert}, {"/c/b.crt", kCert}}, {}},        // two certificates, no key
        {{{"/c/me.p12", "x"}, {"/c/me.key", kKey}}, {}},         // PKCS#12 goes alone
        {{{"/c/a", kCert}, {"/c/b", kKey}, {"/c/c", kKey}}, {}},  // three
        {{}, {}},
        {{{"/c/\xff.pem", both}}, {}},  // a name the settings file cannot hold
    };
    for (const Case& c : cases) {
        auto made = choice_from_files(c.files);
        const std::string what = c.files.empty() ? "none" : c.files.front().path;
        if (c.choice.file.empty()) {
            ASSERT_FALSE(made) << what;
            EXPECT_FALSE(made.error().text.empty());
        } else {
            ASSERT_TRUE(made) << what << ": " << made.error().text;
            EXPECT_EQ(*made, c.choice) << what;
        }
    }
}

TEST(ClientCertificate, SettingsKeepTheChoicePerHostBesideTheZoom) {
    Settings settings;
    settings.zoom = 1.2;
    settings.client_certificates["plan.example.org:443"] = {"/home/u/me.p12", ""};
    settings.client_certificates["localhost:8443"] = {"/home/u/me.crt", "/home/u/me.key"};
    const std::string text = serialize_settings(settings);
    EXPECT_EQ(text,
              "{\n  \"client_certificates\": {\n    \"localhost:8443\": {\n      \"file\": \"/home/u/me.crt\",\n"
              "      \"key\": \"/home/u/me.key\"\n    },\n    \"plan.example.org:443\": {\n"
              "      \"file\": \"/home/u/me.p12\"\n    }\n  },\n  \"zoom\": 1.2\n}");
    auto parsed = parse_settings(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->zoom, 1.2);
    EXPECT_EQ(parsed->client_certificates, settings.client_certificates);
    // Without a certificate the file is what it always was.
    EXPECT_EQ(serialize_settings(Settings{}), "{\n  \"zoom\": 1.0\n}");
}

TEST(ClientCertificate, ABadCertificateEntryIsLeftOutAndTheRestStays) {
    auto parsed = parse_settings(R"({"zoom": 1.5, "client_certificates": {
        "good:443": {"file": "/a/me.p12"},
        "pair:443": {"file": "/a/me.crt", "key": "/a/me.key"},
        "relative:443": {"file": "me.p12"},
        "empty:443": {"file": ""},
        "number:443": {"file": 3},
        "badkey:443": {"file": "/a/me.crt", "key": "me.key"},
        "nofile:443": {"key": "/a/me.key"},
        "string:443": "/a/me.p12"}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->zoom, 1.5);
    const std::map<std::string, CertificateChoice> expected = {{"good:443", {"/a/me.p12", ""}},
                                                               {"pair:443", {"/a/me.crt", "/a/me.key"}}};
    EXPECT_EQ(parsed->client_certificates, expected);
    for (const char* text : {R"({"client_certificates": []})", R"({"client_certificates": "x"})"}) {
        auto other = parse_settings(text);
        ASSERT_TRUE(other) << text;
        EXPECT_TRUE(other->client_certificates.empty()) << text;
    }
}

TEST(ClientCertificate, ThePageNamesTheHostAndOffersBothButtons) {
    CertificateRequest request;
    request.host = "plan.example.org:443";
    request.retry_url = "https://plan.example.org/today?a=1&b=2";
    const std::string html = certificate_request_page_html(request);
    EXPECT_NE(html.find("<title>Tavori needs your certificate</title>"), std::string::npos);
    EXPECT_NE(html.find("<span id=\"host\">plan.example.org</span> asks for your certificate"), std::string::npos);
    EXPECT_NE(html.find("id=\"choose\" href=\"tavori://localhost/choose-certificate\""), std::string::npos);
    EXPECT_NE(html.find("id=\"retry\" href=\"https://plan.example.org/today?a=1&amp;b=2\""), std::string::npos);
    EXPECT_NE(html.find("PKCS #12"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("id=\"detail\""), std::string::npos);
}

TEST(ClientCertificate, ThePageSaysWhatBecameOfTheCertificateEveryValueEscaped) {
    struct Case {
        CertificateRequestReason reason;
        const char* says;
    };
    for (const Case& c : {Case{CertificateRequestReason::refused, "The server refused the certificate "},
                          Case{CertificateRequestReason::unusable, "The certificate "}}) {
        CertificateRequest request;
        request.host = "<b>evil</b>:8443";
        request.reason = c.reason;
        request.file = "/home/u/<me>&\"x\".p12";
        request.detail = "Peer sent fatal TLS alert: <CA is unknown> & \"more\"";
        request.retry_url = "https://x/\"><script>";
        const std::string html = certificate_request_page_html(request);
        EXPECT_NE(html.find(c.says), std::string::npos);
        EXPECT_NE(html.find("<span id=\"host\">&lt;b&gt;evil&lt;/b&gt;:8443</span>"), std::string::npos);
        EXPECT_NE(html.find("<code id=\"file\">&lt;me&gt;&amp;&quot;x&quot;.p12</code>"), std::string::npos);
        EXPECT_NE(html.find("&lt;CA is unknown&gt; &amp; &quot;more&quot;"), std::string::npos);
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find("<b>"), std::string::npos);
        EXPECT_EQ(html.find("/home/u"), std::string::npos);  // the file's name, not where it lives
    }
}

TEST(ClientCertificate, PromptsNameTheHostAndTheFile) {
    auto first = certificate_password_prompt("plan.example.org:443", "/home/u/me.p12", false);
    EXPECT_EQ(first.title, "Certificate password");
    EXPECT_EQ(first.text, "plan.example.org asks for your certificate. Enter the password of me.p12.");
    EXPECT_EQ(certificate_password_prompt("plan.example.org:443", "/home/u/me.p12", true).text,
              "The password did not open me.p12. Enter it again.");
    EXPECT_EQ(certificate_pin_prompt("localhost:8443", false).text,
              "localhost:8443 asks for your certificate. Enter the PIN of your security token.");
}

// Certificates made with openssl, once for these tests.
class Loading : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto* made = g_dir_make_tmp("tavori-client-cert-XXXXXX", nullptr);
        dir_ = made;
        g_free(made);
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("me.key"), "-out",
             path("me.crt"), "-days", "2", "-subj", "/CN=me"});
        run({"openssl", "pkcs12", "-export", "-in", path("me.crt"), "-inkey", path("me.key"), "-out", path("secret.p12"),
             "-passout", "pass:s3cret"});
        run({"openssl", "pkcs12", "-export", "-in", path("me.crt"), "-inkey", path("me.key"), "-out", path("open.p12"),
             "-passout", "pass:"});
        run({"openssl", "pkey", "-in", path("me.key"), "-out", path("locked.key"), "-aes256", "-passout", "pass:x"});
        std::ofstream(path("both.pem")) << *read_file(path("me.crt"), 1 << 20) << *read_file(path("me.key"), 1 << 20);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    static std::string path(const char* name) { return dir_ + "/" + name; }

    static void run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int status = 0;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr,
                                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                 nullptr, nullptr, nullptr, nullptr, &status, &error))
            << "openssl is needed by these tests: " << take_error_text(error);
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[1] << " failed";
    }

    static std::string dir_;
};

std::string Loading::dir_;

bool opens(const LoadedCertificate& loaded) { return std::holds_alternative<GPtr<GTlsCertificate>>(loaded); }
bool needs_password(const LoadedCertificate& loaded) { return std::holds_alternative<CertificateNeedsPassword>(loaded); }
std::string error_of(const LoadedCertificate& loaded) {
    auto* error = std::get_if<Error>(&loaded);
    return error ? error->text : "";
}

TEST_F(Loading, APasswordOpensItsFileAndNoneOrAWrongOneAsksForIt) {
    EXPECT_TRUE(needs_password(load_client_certificate({path("secret.p12"), ""}, nullptr)));
    EXPECT_TRUE(needs_password(load_client_certificate({path("secret.p12"), ""}, "wrong")));
    EXPECT_TRUE(opens(load_client_certificate({path("secret.p12"), ""}, "s3cret")));
    EXPECT_TRUE(opens(load_client_certificate({path("open.p12"), ""}, nullptr)));
}

TEST_F(Loading, PemComesInOneFileOrTwo) {
    EXPECT_TRUE(opens(load_client_certificate({path("both.pem"), ""}, nullptr)));
    EXPECT_TRUE(opens(load_client_certificate({path("me.crt"), path("me.key")}, nullptr)));
    EXPECT_NE(error_of(load_client_certificate({path("me.crt"), ""}, nullptr)), "");
    EXPECT_NE(error_of(load_client_certificate({path("me.crt"), path("locked.key")}, nullptr)).find("PKCS #12"),
              std::string::npos);
    EXPECT_NE(error_of(load_client_certificate({path("gone.p12"), ""}, nullptr)), "");
    EXPECT_NE(error_of(load_client_certificate({path("gone.pem"), ""}, nullptr)), "");
}

}  // namespace
