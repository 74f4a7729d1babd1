#include "release.h"

#include <gtest/gtest.h>

using namespace tavori;

namespace {

// Both texts name the keys in the order that the PlatformKeys test expects, the kind's own key
// first. Changing that order means changing them as well.
constexpr const char* kFallbackAppImage =
    "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
    "`platforms` object";
constexpr const char* kFallbackDeb =
    "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
    "`platforms` object";

// Passed to the release_from_response calls below. The flag is true so that
// UpdateCarriesTheManifestAndTheSettings would notice an update whose copy of it came out false.
const UpdateSettings kSettings{"cHVibGljIGtleQ==", true};

}  // namespace

TEST(ManifestUrl, JoinsTheOriginByRelativeResolution) {
    // A relative reference replaces whatever follows the last slash of the base path. So /app/
    // keeps its app segment while /app loses it, and /a/b/index.html?x=1#top shrinks to /a/b/,
    // with the query and fragment gone, before api/linux-app/latest.json is added. An explicit
    // port such as 8443 survives, and the scheme comes out in lower case.
    const struct {
        const char* origin;
        const char* url;
    } cases[] = {
        {"https://plan.example.org", "https://plan.example.org/api/linux-app/latest.json"},
        {"https://plan.example.org/", "https://plan.example.org/api/linux-app/latest.json"},
        {"https://plan.example.org/app/", "https://plan.example.org/app/api/linux-app/latest.json"},
        {"https://plan.example.org/app", "https://plan.example.org/api/linux-app/latest.json"},
        {"https://plan.example.org/a/b/index.html?x=1#top", "https://plan.example.org/a/b/api/linux-app/latest.json"},
        {"https://plan.example.org:8443", "https://plan.example.org:8443/api/linux-app/latest.json"},
        {"HTTPS://plan.example.org", "https://plan.example.org/api/linux-app/latest.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto url = manifest_url(c.origin);
        // The streamed message is evaluated only when the assertion fails, so error() is not asked
        // of a successful result.
        ASSERT_TRUE(url.ok()) << url.error().text;
        EXPECT_EQ(*url, c.url);
    }
}

TEST(ManifestUrl, OnlyHttpsIsAccepted) {
    // The scheme alone decides: a loopback address gets no exception, and wss is refused although
    // it is encrypted. The mailto row shows that an address without a host gets the same message.
    for (const char* origin : {"http://plan.example.org", "http://127.0.0.1:8080/", "ftp://plan.example.org/",
                               "wss://plan.example.org/", "mailto:me@plan.example.org"}) {
        SCOPED_TRACE(origin);
        auto url = manifest_url(origin);
        ASSERT_FALSE(url.ok());
        EXPECT_EQ(url.error().text, "The configured updater endpoint must use a secure protocol like `https`.");
    }
    // Not a URL at all: the URL parser's own text.
    auto url = manifest_url("plan.example.org");
    // The wording belongs to the parser, so the test asks only for some text and does not tie
    // itself to one phrase.
    ASSERT_FALSE(url.ok());
    EXPECT_FALSE(url.error().text.empty());
}

TEST(PlatformKeys, KindSpecificKeyFirst) {
    // The order is the search order. The table below expects the kind's own entry to win over
    // linux-x86_64 when both are present, and the plain entry to serve either kind when it stands
    // alone.
    EXPECT_EQ(platform_keys(InstallKind::AppImage),
              (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(InstallKind::Deb), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(install_kind_text(InstallKind::AppImage), "AppImage");
    EXPECT_EQ(install_kind_text(InstallKind::Deb), "Deb");
}

// The rows also fix the order of the checks. The status comes first: 204 means no update even with
// a body that isn't JSON, and 404 fails although its body parses. The shape of the manifest comes
// before the version comparison, so version 1.0.0 without a url is an error even when 1.4.9 is
// running. The platform lookup comes after the comparison, so an empty platforms object does no
// harm when the running version is already 1.5.0.
TEST(ReleaseFromResponse, Table) {
    // None is a successful result holding an empty optional, and Update is a successful one
    // holding a value. Fails compares the whole error text, while FailsWithPrefix compares only
    // its start and leaves the rest open, as with the JSON library's messages, which go on to
    // describe the position and cause.
    enum Outcome { None, Update, Fails, FailsWithPrefix };
    // Once platforms is present, the top-level url and signature no longer count: they may be
    // absent, and a url that is there is not used. Without platforms both are required, and url is
    // reported first when both are missing. An entry chosen from platforms needs its own signature
    // and an absolute url, and the error names the key it was found under. A bad pub_date fails
    // the whole response; the date is not just dropped.
    const struct {
        const char* name;
        int status;
        const char* body;
        const char* running;
        InstallKind kind;
        Outcome outcome;
        const char* text;  // the update's version, or the error text (or its start)
        const char* url;   // the update's download URL
    } cases[] = {
        {"204 is no update", 204, "", "1.4.9", InstallKind::AppImage, None, "", ""},
        {"204 body is not read", 204, "not json", "1.4.9", InstallKind::AppImage, None, "", ""},
        {"404", 404, R"({"version": "9.0.0"})", "1.4.9", InstallKind::AppImage, Fails,
         "Could not fetch a valid release JSON from the remote", ""},
        {"500", 500, "", "1.4.9", InstallKind::Deb, Fails, "Could not fetch a valid release JSON from the remote", ""},
        {"a redirect is not followed", 302, "", "1.4.9", InstallKind::Deb, Fails,
         "Could not fetch a valid release JSON from the remote", ""},
        {"malformed JSON", 200, R"({"version": "1.5.0",)", "1.4.9", InstallKind::AppImage, FailsWithPrefix,
         "[json.exception.parse_error.101] parse error", ""},
        {"empty body", 200, "", "1.4.9", InstallKind::AppImage, FailsWithPrefix,
         "[json.exception.parse_error.101] parse error", ""},
        {"not an object", 200, R"(["1.5.0"])", "1.4.9", InstallKind::AppImage, Fails,
         "invalid type: array, expected a release JSON object", ""},
        {"no version", 200, R"({"notes": "x", "url": "https://plan.example.org/a", "signature": "s"})", "1.4.9",
         InstallKind::AppImage, Fails, "missing field `version`", ""},
        {"version not text", 200, R"({"version": 1.5})", "1.4.9", InstallKind::AppImage, Fails,
         "invalid type for `version`: number, expected a string", ""},
        {"bad version", 200, R"({"version": "1.5", "url": "https://plan.example.org/a", "signature": "s"})", "1.4.9",
         InstallKind::AppImage, FailsWithPrefix, "invalid semantic version \"1.5\"", ""},
        {"bad pub_date", 200,
         R"({"version": "1.5.0", "pub_date": "2026-13-01T00:00:00Z", "url": "https://plan.example.org/a", "signature": "s"})",
         "1.4.9", InstallKind::AppImage, Fails,
         "invalid value for `pub_date`: \"2026-13-01T00:00:00Z\" is not an RFC 3339 date-time: the month must be two "
         "digits from 01 to 12",
         ""},
        {"pub_date without offset", 200,
         R"({"version": "1.5.0", "pub_date": "2026-12-14T09:30:00", "url": "https://plan.example.org/a", "signature": "s"})",
         "1.4.9", InstallKind::AppImage, FailsWithPrefix, "invalid value for `pub_date`: ", ""},
        {"\"name\" stands in for \"version\"", 200,
         R"({"name": "v1.5.0", "url": "https://plan.example.org/a", "signature": "s"})", "1.4.9",
         InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/a"},
        {"\"version\" wins over \"name\"", 200,
         R"({"name": "9.9.9", "version": "1.5.0", "url": "https://plan.example.org/a", "signature": "s"})", "1.4.9",
         InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/a"},
        {"leading v's", 200, R"({"version": "vvv1.5.0", "url": "https://plan.example.org/a", "signature": "s"})",
         "1.4.9", InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/a"},
        {"running version with a leading v", 200,
         R"({"version": "1.5.0", "url": "https://plan.example.org/a", "signature": "s"})", "v1.4.9",
         InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/a"},
        {"pre-release is lower than its release", 200,
         R"({"version": "1.5.0-beta.2", "url": "https://plan.example.org/a", "signature": "s"})", "1.5.0",
         InstallKind::AppImage, None, "", ""},
        {"release is above its pre-release", 200,
         R"({"version": "1.5.0", "url": "https://plan.example.org/a", "signature": "s"})", "1.5.0-beta.2",
         InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/a"},
        {"same version", 200, R"({"version": "1.5.0", "url": "https://plan.example.org/a", "signature": "s"})",
         "1.5.0", InstallKind::Deb, None, "", ""},
        {"older version", 200, R"({"version": "1.4.0", "url": "https://plan.example.org/a", "signature": "s"})",
         "1.5.0", InstallKind::Deb, None, "", ""},
        {"build metadata breaks the tie", 200,
         R"({"version": "1.5.0+2", "url": "https://plan.example.org/a", "signature": "s"})", "1.5.0+1",
         InstallKind::Deb, Update, "1.5.0+2", "https://plan.example.org/a"},
        {"only the plain key serves an AppImage", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64": {"url": "https://plan.example.org/plain", "signature": "s"}}})",
         "1.4.9", InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/plain"},
        {"only the plain key serves a Deb", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64": {"url": "https://plan.example.org/plain", "signature": "s"}}})",
         "1.4.9", InstallKind::Deb, Update, "1.5.0", "https://plan.example.org/plain"},
        {"the kind's own key comes first", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64": {"url": "https://plan.example.org/plain", "signature": "s"},
             "linux-x86_64-appimage": {"url": "https://plan.example.org/appimage", "signature": "s"},
             "linux-x86_64-deb": {"url": "https://plan.example.org/deb", "signature": "s"}}})",
         "1.4.9", InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/appimage"},
        {"the deb key for a Deb", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64-appimage": {"url": "https://plan.example.org/appimage", "signature": "s"},
             "linux-x86_64-deb": {"url": "https://plan.example.org/deb", "signature": "s"}}})",
         "1.4.9", InstallKind::Deb, Update, "1.5.0", "https://plan.example.org/deb"},
        {"no key for an AppImage", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64-deb": {"url": "https://plan.example.org/deb", "signature": "s"}}})",
         "1.4.9", InstallKind::AppImage, Fails, kFallbackAppImage, ""},
        {"no key for a Deb", 200,
         R"({"version": "1.5.0", "platforms": {"darwin-aarch64": {"url": "https://plan.example.org/mac", "signature": "s"}}})",
         "1.4.9", InstallKind::Deb, Fails, kFallbackDeb, ""},
        {"no key matters only for an update", 200,
         R"({"version": "1.5.0", "platforms": {}})", "1.5.0", InstallKind::Deb, None, "", ""},
        {"top-level url is ignored beside platforms", 200,
         R"({"version": "1.5.0", "url": "https://elsewhere.example.net/x", "signature": "top",
             "platforms": {"linux-x86_64": {"url": "https://plan.example.org/plain", "signature": "s"}}})",
         "1.4.9", InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/plain"},
        {"top-level url is not needed beside platforms", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64": {"url": "https://plan.example.org/plain", "signature": "s"}}})",
         "1.4.9", InstallKind::Deb, Update, "1.5.0", "https://plan.example.org/plain"},
        {"no platforms and no url", 200, R"({"version": "1.5.0", "signature": "s"})", "1.4.9", InstallKind::AppImage,
         Fails, "the `url` field was not set on the updater response", ""},
        {"no platforms and no signature", 200, R"({"version": "1.5.0", "url": "https://plan.example.org/a"})", "1.4.9",
         InstallKind::AppImage, Fails, "the `signature` field was not set on the updater response", ""},
        {"no platforms, url nor signature", 200, R"({"version": "1.5.0"})", "1.4.9", InstallKind::AppImage, Fails,
         "the `url` field was not set on the updater response", ""},
        {"a malformed manifest fails even without an update", 200, R"({"version": "1.0.0"})", "1.4.9",
         InstallKind::AppImage, Fails, "the `url` field was not set on the updater response", ""},
        {"platform entry without signature", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64": {"url": "https://plan.example.org/a"}}})", "1.4.9",
         InstallKind::AppImage, Fails, "missing field `signature` of platform `linux-x86_64`", ""},
        {"platform url not absolute", 200,
         R"({"version": "1.5.0", "platforms": {"linux-x86_64": {"url": "/dl/a", "signature": "s"}}})", "1.4.9",
         InstallKind::AppImage, Fails,
         "invalid value for `url` of platform `linux-x86_64`: \"/dl/a\" is not an absolute URL", ""},
        {"members not listed are ignored", 200,
         R"({"version": "1.5.0", "url": "https://plan.example.org/a", "signature": "s", "size": 12, "extra": {"a": [1]}})",
         "1.4.9", InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/a"},
        {"201 is read like 200", 201, R"({"version": "1.5.0", "url": "https://plan.example.org/a", "signature": "s"})",
         "1.4.9", InstallKind::AppImage, Update, "1.5.0", "https://plan.example.org/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings and the install path stay the same for the whole table, since no row's
        // expectation depends on them. What they turn into is checked in the next test.
        auto result = release_from_response(c.status, c.body, c.running, c.kind, kSettings, "/opt/Tavori.AppImage");
        switch (c.outcome) {
            case None:
                ASSERT_TRUE(result.ok()) << result.error().text;
                // There are two layers here: result says whether the response could be read, and
                // the optional inside it says whether there is something newer.
                EXPECT_FALSE(result->has_value());
                break;
            case Update:
                ASSERT_TRUE(result.ok()) << result.error().text;
                ASSERT_TRUE(result->has_value());
                // The version is compared after normalising, so "vvv1.5.0" in the manifest must
                // arrive as "1.5.0". Ordering follows semantic versioning, with 1.5.0-beta.2 below
                // 1.5.0, except that build metadata also counts: 1.5.0+2 is offered to a running
                // 1.5.0+1, although the standard gives the two equal precedence.
                EXPECT_EQ((*result)->version, c.text);
                EXPECT_EQ((*result)->download_url, c.url);
                break;
            case Fails:
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error().text, c.text);
                break;
            case FailsWithPrefix:
                ASSERT_FALSE(result.ok());
                // rfind with start position 0 can match only at the very beginning, so a result of
                // 0 means "starts with". The full text is printed on failure because the expected
                // value is only a part of it.
                EXPECT_EQ(result.error().text.rfind(c.text, 0), 0u) << result.error().text;
                break;
        }
    }
}

TEST(ReleaseFromResponse, UpdateCarriesTheManifestAndTheSettings) {
    // The leading v and the -rc.1 suffix are both deliberate inputs: the first must be stripped
    // and the second kept. The release still counts as newer than 1.4.9, because the minor numbers
    // 5 and 4 decide before the pre-release part is looked at.
    std::string body =
        R"({"version": "v1.5.0-rc.1", "notes": "Faster sync", "pub_date": "2026-12-14T09:30:00.5+01:00",
            "platforms": {"linux-x86_64": {"url": "https://plan.example.org/dl/Tavori.AppImage", "signature": "U0lH"}}})";
    auto result = release_from_response(200, body, "1.4.9", InstallKind::AppImage, kSettings, "/opt/Tavori.AppImage");
    ASSERT_TRUE(result.ok()) << result.error().text;
    ASSERT_TRUE(result->has_value());
    // The first dereference opens the result and the second the optional, which is why both are
    // asserted above. The reference points into result and is valid only as long as that lives.
    const AvailableUpdate& update = **result;
    EXPECT_EQ(update.current_version, "1.4.9");
    EXPECT_EQ(update.version, "1.5.0-rc.1");
    // The date is kept as the manifest wrote it, with its fraction and offset, and is not
    // converted to UTC.
    EXPECT_EQ(update.date, "2026-12-14T09:30:00.5+01:00");
    EXPECT_EQ(update.notes, "Faster sync");
    EXPECT_EQ(update.download_url, "https://plan.example.org/dl/Tavori.AppImage");
    EXPECT_EQ(update.signature, "U0lH");
    // The raw manifest is the complete body, including the line break and indentation inside it,
    // not JSON that was parsed and written out again.
    EXPECT_EQ(update.raw_manifest, body);
    EXPECT_EQ(update.install_path, "/opt/Tavori.AppImage");
    EXPECT_EQ(update.settings.pubkey, kSettings.pubkey);
    EXPECT_TRUE(update.settings.require_signed_version);

    // Without notes and pub_date the fields stay empty optionals, so a caller can tell an absent
    // value from an empty string. An empty install path is accepted here as well.
    auto bare = release_from_response(200, R"({"version": "2.0.0", "url": "https://plan.example.org/a", "signature": "s"})",
                                      "1.4.9", InstallKind::Deb, kSettings, "");
    ASSERT_TRUE(bare.ok() && bare->has_value());
    EXPECT_FALSE((*bare)->date.has_value());
    EXPECT_FALSE((*bare)->notes.has_value());
}

TEST(Rfc3339, AcceptsOnlyFullDateTimesWithAnOffset) {
    // These sit at the edges of what is allowed: lower-case t and z, an offset of -23:59, nine
    // fraction digits, year 0000, 29 February in a leap year, and second 60 at 23:59.
    for (const char* good : {"2026-12-14T09:30:00Z", "2026-12-14t09:30:00z", "2026-12-14T09:30:00+01:00",
                             "2026-12-14T09:30:00-23:59", "2026-12-14T09:30:00.123456789Z", "2024-02-29T00:00:00Z",
                             "2016-12-31T23:59:60Z", "0000-01-01T00:00:00Z"}) {
        EXPECT_TRUE(check_rfc3339(good).ok()) << good;
    }
    // Many of these differ from a valid date-time in one detail: a space for the T, a fraction
    // point without digits, an offset without its colon, or a blank at either end. Day limits
    // depend on month and year: 2100 is divisible by 100 but not by 400, so it has no 29 February,
    // and April ends at 30. Second 60 is refused at 09:30, though it passes at 23:59 above.
    for (const char* bad : {"", "2026-12-14", "2026-12-14T09:30:00", "2026-12-14 09:30:00Z", "2026-12-14T09:30Z",
                            "26-12-14T09:30:00Z", "2026-12-14T09:30:00.Z", "2026-12-14T09:30:00+0100",
                            "2026-12-14T09:30:00+24:00", "2026-12-14T24:00:00Z", "2026-12-14T09:60:00Z",
                            "2026-12-14T09:30:60Z", "2026-12-32T09:30:00Z", "2026-02-29T09:30:00Z",
                            "2100-02-29T09:30:00Z", "2026-04-31T09:30:00Z", "2026-00-10T09:30:00Z",
                            "2026-12-14T09:30:00Z ", " 2026-12-14T09:30:00Z", "2026-12-14T09:30:00ZZ",
                            "Mon, 14 Dec 2026 09:30:00 GMT"}) {
        auto status = check_rfc3339(bad);
        ASSERT_FALSE(status.ok()) << bad;
        // The message quotes the input unchanged, stray blanks included, so the empty string must
        // appear as a bare pair of quotes. The reason after the colon is left open here; the "bad
        // pub_date" row above checks one in full.
        EXPECT_EQ(status.error().text.rfind("\"" + std::string(bad) + "\" is not an RFC 3339 date-time: ", 0), 0u)
            << status.error().text;
    }
}

TEST(OnHomeServer, SchemeHostAndPortMustMatch) {
    const struct {
        const char* url;
        const char* origin;
        const char* shown;  // nullptr: on the home server; else the URL as the error shows it
    } cases[] = {
        {"https://plan.example.org/dl/Tavori.AppImage", "https://plan.example.org", nullptr},
        {"https://plan.example.org/dl/x", "https://plan.example.org/app/", nullptr},
        {"https://PLAN.Example.org:443/dl/x", "https://plan.example.org", nullptr},  // default port, any case
        {"https://plan.example.org/dl/x", "https://plan.example.org:443/", nullptr},
        {"http://127.0.0.1/x", "http://127.0.0.1:80", nullptr},
        {"ws://plan.example.org:80/x", "ws://plan.example.org", nullptr},
        {"wss://plan.example.org:443/x", "wss://plan.example.org", nullptr},
        {"ftp://plan.example.org:21/x", "ftp://plan.example.org", nullptr},
        {"https://plan.example.org:8443/x", "https://plan.example.org", "https://plan.example.org:8443/x"},
        {"https://plan.example.org/x", "https://plan.example.org:8443", "https://plan.example.org/x"},
        {"http://plan.example.org/x", "https://plan.example.org", "http://plan.example.org/x"},
        {"https://cdn.example.org/x", "https://plan.example.org", "https://cdn.example.org/x"},
        {"https://plan.example.org.evil.test/x", "https://plan.example.org", "https://plan.example.org.evil.test/x"},
        {"HTTPS://CDN.example.org:443/x", "https://plan.example.org", "https://cdn.example.org/x"},
        {"ws://plan.example.org/x", "http://plan.example.org", "ws://plan.example.org/x"},
        {"mailto:updates@plan.example.org", "https://plan.example.org", "mailto:updates@plan.example.org"},
        {"file:///tmp/Tavori.AppImage", "https://plan.example.org", "file:///tmp/Tavori.AppImage"},
        {"data:text/plain,hello", "https://plan.example.org", "data:text/plain,hello"},
        {"file:///tmp/x", "file:///tmp/x", "file:///tmp/x"},  // no host-based origin, not even equal to itself
        {"/dl/Tavori.AppImage", "https://plan.example.org", "/dl/Tavori.AppImage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " from " + c.origin);
        // The download address goes first and the home server's second. The path of either plays
        // no part: /dl/x is accepted for an origin ending in /app/.
        auto status = on_home_server(c.url, c.origin);
        // The null test has to come before the text comparison, because appending a null pointer
        // to a std::string is undefined behaviour.
        if (!c.shown) {
            EXPECT_TRUE(status.ok()) << status.error().text;
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().text, std::string("the update is at ") + c.shown + ", not on the home server");
        }
    }
}
