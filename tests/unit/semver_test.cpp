#include "release.h"

#include <gtest/gtest.h>

using namespace tavori;

namespace {

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. The default version
// returned for bad text only lets the test run on; the failure is already recorded.
SemVer v(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().text);
    return parsed.ok() ? *parsed : SemVer{};
}

}  // namespace

TEST(SemVer, ParsesTheFiveParts) {
    auto parsed = parse_semver("1.5.0-beta.2+build.007");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->major, 1u);
    EXPECT_EQ(parsed->minor, 5u);
    EXPECT_EQ(parsed->patch, 0u);
    EXPECT_EQ(parsed->pre, (std::vector<std::string>{"beta", "2"}));
    // The zeros of 007 survive because build identifiers are kept as text. A numeric pre-release
    // identifier may not start with a zero, as the rejected 1.0.0-01 further down shows.
    EXPECT_EQ(parsed->build, (std::vector<std::string>{"build", "007"}));
    EXPECT_EQ(parsed->text(), "1.5.0-beta.2+build.007");
}

TEST(SemVer, TextIsCanonical) {
    // The third text starts with the largest 64-bit number, so it also shows that parsing and
    // printing work right up to that limit.
    const char* cases[] = {"0.0.0", "1.5.0", "18446744073709551615.0.1", "1.0.0-alpha-1.x-y", "1.0.0+20130313144700",
                           "1.0.0-rc.1+exp.sha.5114f85"};
    for (const char* c : cases) EXPECT_EQ(v(c).text(), c);
}

// Every pair in this list is in strictly increasing order, and so is every pair it implies.
TEST(SemVer, PrecedenceFollowsTheStandardOrdering) {
    const char* ordered[] = {
        "0.9.99",
        "1.0.0-0",
        "1.0.0-2",
        "1.0.0-10",  // numeric identifiers compare as numbers
        "1.0.0-99999999999999999999999",  // of any length
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",  // numeric identifiers are below alphanumeric ones
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.0+1",  // build metadata breaks the tie, identifier by identifier
        "1.0.0+2",
        "1.0.0+10",
        "1.0.0+10.a",
        "1.0.0+build",
        "1.0.0+build.1",
        "1.0.1-alpha",
        "1.0.1",
        "1.2.0",
        "1.10.0",
        "2.0.0",
        "10.0.0",
    };
    constexpr std::size_t n = std::size(ordered);
    // Compares all 25 by 25 pairs, in both directions and each version with itself. Looking at
    // neighbours only would miss an order that holds step by step but not across a distance.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
            int expected = i < j ? -1 : i > j ? 1 : 0;
            int got = compare_semver(v(ordered[i]), v(ordered[j]));
            // Reduces the result to -1, 0 or 1, so that only its sign is compared: a result of 5
            // gives 1 - 0 = 1.
            EXPECT_EQ((got > 0) - (got < 0), expected);
        }
    }
}

TEST(SemVer, SameMeansEqualInAllFiveParts) {
    EXPECT_TRUE(same_semver(v("1.5.0-beta.2+b.1"), v("1.5.0-beta.2+b.1")));
    EXPECT_FALSE(same_semver(v("1.5.0"), v("1.5.0+b")));
    EXPECT_FALSE(same_semver(v("1.5.0+b.01"), v("1.5.0+b.1")));
    EXPECT_FALSE(same_semver(v("1.5.0-rc.1"), v("1.5.0")));
    EXPECT_FALSE(same_semver(v("1.5.0"), v("1.5.1")));
    // Build metadata that is numerically equal still orders the two apart, in a fixed way.
    EXPECT_NE(compare_semver(v("1.5.0+01"), v("1.5.0+1")), 0);
    // Swapping the arguments must negate the result exactly, so both directions have to give the
    // same magnitude, not just opposite signs.
    EXPECT_EQ(compare_semver(v("1.5.0+01"), v("1.5.0+1")), -compare_semver(v("1.5.0+1"), v("1.5.0+01")));
}

TEST(SemVer, RejectsAnythingButAStrictVersion) {
    const char* cases[] = {
        "",
        "1",
        "1.0",
        "1.0.0.0",
        "v1.0.0",  // leading "v"s are the caller's to remove
        " 1.0.0",
        "1.0.0 ",
        "01.0.0",
        "1.00.0",
        "1.0.01",
        "1..0",
        "1.0.0-",
        "1.0.0+",
        "1.0.0-alpha..1",
        "1.0.0-01",  // leading zero in a numeric pre-release identifier
        "1.0.0-alpha_1",
        "1.0.0+build+2",
        "1.0.0+b..1",
        "-1.0.0",
        "1.-1.0",
        "a.b.c",
        "1.0.x",
        "18446744073709551616.0.0",  // one more than the largest 64-bit number
        "1.0.0-é",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        auto parsed = parse_semver(c);
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error().text.find("invalid semantic version"), std::string::npos);
    }
}

TEST(SemVer, ErrorSaysWhatIsWrong) {
    // The message quotes the whole input first and then the part at fault, here the minor number
    // 02.
    EXPECT_EQ(parse_semver("1.02.3").error().text,
              "invalid semantic version \"1.02.3\": leading zero in minor version number \"02\"");
    EXPECT_EQ(parse_semver("1.2").error().text,
              "invalid semantic version \"1.2\": expected MAJOR.MINOR.PATCH, found fewer than three version numbers");
}

TEST(SemVer, WithoutLeadingV) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"1.5.0", "1.5.0"}, {"v1.5.0", "1.5.0"}, {"vvv1.5.0", "1.5.0"}, {"V1.5.0", "V1.5.0"},
                 {"v", ""},          {"", ""},            {"1.5.0v", "1.5.0v"}};
    // All leading lower-case v's go, while an upper-case one or one at the end stays; a lone v
    // leaves an empty text.
    for (const auto& c : cases) EXPECT_EQ(without_leading_v(c.in), c.out) << c.in;
}
