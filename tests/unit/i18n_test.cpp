#include "certificate_page.h"
#include "embedded.h"
#include "i18n.h"
#include "page_texts.h"
#include "program_files.h"
#include "tray_menu.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tavori;
namespace fs = std::filesystem;

TEST(Fill, PutsTheValuesWhereTheTextSays) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"Tavori %s is ready", "Tavori 1.5.0 is ready"},
        {"%2$s, then %1$s", "second, then 1.5.0"},  // a language that reorders
        {"%s and %s", "1.5.0 and second"},
        {"100%% of %s", "100% of 1.5.0"},
        {"%s %s %s", "1.5.0 second %s"},  // no third value: the directive stays
        {"%3$s %0$s %d %", "%3$s %0$s %d %"},  // nothing to fill
        {"%1$", "%1$"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fill(c.text, {"1.5.0", "second"}), c.want);
    }
    // With a single pass, "%s" is replaced by the value and the value is not scanned again;
    // otherwise its "%%" would shrink to "%".
    EXPECT_EQ(fill("%s", {"%s %1$s %%"}), "%s %1$s %%");  // values are never read as directives
}

// A program of the build tree takes only the build tree's catalogues, even with a share/locale one
// level above its folder (a build tree in /tmp has /tmp/share beside it, which anybody may make); a
// packaged one only its own prefix's.
TEST(LocaleDirectory, TheBuildTreesForABuiltProgramItsPrefixsForAPackagedOne) {
    char pattern[] = "/tmp/tavori-locale-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "b/locale");
    const std::string build = (root / "b/locale").string();
    const std::string installed = (root / "usr/bin/tavori").string();
    const std::string built = (root / "b/tavori").string();

    EXPECT_EQ(locale_directory(installed, ""), std::nullopt);  // no share/locale under its prefix yet
    EXPECT_EQ(locale_directory(built, build), build);
    fs::create_directories(root / "usr/share/locale");
    fs::create_directories(root / "share/locale");  // planted one level above the build tree
    EXPECT_EQ(locale_directory(installed, ""), (root / "usr/share/locale").string());
    EXPECT_EQ(locale_directory(built, build), build);
    EXPECT_EQ(locale_directory(installed, build), build);  // a built program copied elsewhere
    EXPECT_EQ(locale_directory(built, (root / "missing").string()), std::nullopt);
    EXPECT_EQ(locale_directory("", build), build);
    EXPECT_EQ(locale_directory("", ""), std::nullopt);
    EXPECT_EQ(program_files_directory(built, kWebExtensionsDirectory, ""), std::nullopt);
    fs::create_directories(root / "lib/tavori/web-extensions");
    EXPECT_EQ(program_files_directory(built, kWebExtensionsDirectory, build), build);
    EXPECT_EQ(program_files_directory(built, kWebExtensionsDirectory, ""), (root / "lib/tavori/web-extensions").string());
    fs::remove_all(root);
}

// The texts are found by exact match, so rewording one in the page or the script without its table
// entry fails here.
TEST(PageTexts, EveryMarkedTextIsWhereItsFileWritesIt) {
    for (const auto& entry : kNoServicePageTexts) EXPECT_NE(embedded::page_index_html().find(entry.source), std::string::npos);
    for (const auto& entry : kReconnectScriptTexts)
        EXPECT_NE(embedded::script_reconnect().find(entry.source), std::string::npos);
}

// The program's texts in another language, from catalogues compiled by the build. The locale is
// the C.UTF-8 one: glibc ignores LANGUAGE only in the plain C locale.
class InLanguage : public ::testing::Test {
protected:
    // A failed ASSERT_NE leaves only this function, which must return void for it; the calling
    // test goes on, probably to fail at its own checks.
    void use(const char* language, const char* directory) {
        setenv("LANGUAGE", language, 1);
        bindtextdomain(kTextDomain, directory);
        bind_textdomain_codeset(kTextDomain, "UTF-8");
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    }
    void TearDown() override {
        unsetenv("LANGUAGE");
        std::setlocale(LC_ALL, "C");  // also makes gettext forget what it looked up
    }
};

TEST_F(InLanguage, GermanForTheTrayTheNoticesAndThePages) {
    use("de", TAVORI_TEST_LOCALEDIR);
    auto entries = tray_menu_entries(false);
    EXPECT_EQ(entries[0].label, "Tavori öffnen");
    EXPECT_EQ(entries[4].label, "Nach Aktualisierungen suchen…");
    EXPECT_EQ(cannot_update_notice("1.4.0").body,
              "Diese Kopie (1.4.0) wurde nicht aus dem AppImage oder dem .deb-Paket installiert.");

    // The host sits in its own span in the middle of the German sentence, so the translation
    // decides where it goes while the markup stays the page's.
    const std::string page = certificate_page_html({"plan.example.org", G_TLS_CERTIFICATE_EXPIRED, "AA", "", "https://x/"});
    for (const char* needle : {"<title>Tavori kann den Dienst nicht überprüfen</title>",
                               "<h1>Tavori konnte keine sichere Verbindung zu <span id=\"host\">plan.example.org</span> herstellen</h1>",
                               "<li>Es ist abgelaufen.</li>", "<dd id=\"issuer\">unbekannt</dd>",
                               "(eine PEM-Datei; hier <code>my-ca.crt</code>)", ">Erneut versuchen</a>"})
        EXPECT_NE(page.find(needle), std::string::npos) << needle;
    // The log keeps English.
    EXPECT_EQ(certificate_problems(G_TLS_CERTIFICATE_EXPIRED).front(), "It has expired.");

    const std::string index = localized_no_service_page(embedded::page_index_html());
    // The page's language attribute has to follow the translation, or it would declare German text
    // as English.
    EXPECT_NE(index.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(index.find("<p>Diese Kopie von Tavori wurde ohne die Adresse eines Heimservers (TAVORI_URL) gebaut.</p>"),
              std::string::npos);
    EXPECT_NE(localized_reconnect_script(embedded::script_reconnect()).find("\"Tavori verbindet sich erneut…\""),
              std::string::npos);
}

TEST_F(InLanguage, EnglishIsTheFilesAsTheyAre) {
    for (const char* language : {"en", "en_GB", "C"}) {
        SCOPED_TRACE(language);
        use(language, TAVORI_TEST_LOCALEDIR);
        EXPECT_EQ(localized_no_service_page(embedded::page_index_html()), embedded::page_index_html());
        EXPECT_EQ(localized_reconnect_script(embedded::script_reconnect()), embedded::script_reconnect());
        EXPECT_EQ(tray_menu_entries(false)[0].label, "Open Tavori");
        // Called by hand so that each language starts from an unset LANGUAGE and the C locale. The
        // fixture calls it again after the last round, which leaves the same state.
        TearDown();
    }
}

TEST_F(InLanguage, ATranslationCannotBreakOutOfItsPlace) {
    use("xx", TAVORI_TEST_HOSTILE_LOCALEDIR);
    const std::string index = localized_no_service_page(embedded::page_index_html());
    EXPECT_EQ(index.find("<script"), std::string::npos);
    // This text stands between tags, so angle brackets and the ampersand are escaped while quotes
    // may stay.
    EXPECT_NE(index.find("&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; \"TAVORI_URL\""), std::string::npos);
    EXPECT_NE(index.find("<html lang=\"en\">"), std::string::npos);  // not a language code: the page's own stays

    const std::string script = localized_reconnect_script(embedded::script_reconnect());
    EXPECT_NE(script.find(R"("it's\n\u003c/script>\u2028 'quoted' \\ ok…")"), std::string::npos) << script;

    const std::string page = certificate_page_html({"h", 0, "", "", "https://x/"});
    // The translation's own tags arrive escaped, yet the span around the host is still markup, so
    // the escaping must not cover the element the page inserts.
    EXPECT_NE(page.find("<h1>&lt;b&gt;<span id=\"host\">h</span>&lt;/b&gt; &amp; 100%</h1>"), std::string::npos);
}
