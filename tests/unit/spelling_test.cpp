/*
 * Checks how two optional locale settings become a list of language names, with unusable entries
 * dropped and an empty list when nothing is left.
 */
#include "spelling.h"

#include <gtest/gtest.h>

using namespace tavori;

namespace {

using Languages = std::vector<std::string>;

TEST(Spelling, LanguagesOfTheLocaleInOrderAndOnce) {
    struct Case {
        std::optional<std::string> language, lang;
        Languages expected;
    };
    // An empty first setting gives way to the second: "" with "fr_FR.ISO-8859-1@euro" yields
    // "fr_FR", without encoding or modifier. In a colon list, empty pieces vanish, and so does a
    // name containing slashes.
    const Case cases[] = {
        {std::nullopt, "en_US.UTF-8", {"en_US"}},
        {"de_DE:en_GB:en", "en_GB.UTF-8", {"de_DE", "en_GB", "en"}},
        {"", "fr_FR.ISO-8859-1@euro", {"fr_FR"}},
        {"::nl::", std::nullopt, {"nl"}},
        {std::nullopt, "C.UTF-8", {}},
        {"C", "POSIX", {}},
        {std::nullopt, std::nullopt, {}},
        {"en_US/../../x:sr_RS@latin", "", {"sr_RS"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spelling_languages(c.language, c.lang), c.expected)
            << c.language.value_or("(unset)") << " / " << c.lang.value_or("(unset)");
}

}  // namespace
