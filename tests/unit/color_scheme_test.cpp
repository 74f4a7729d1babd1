#include "color_scheme.h"

#include <gtest/gtest.h>

using namespace tavori;

TEST(ColorScheme, PortalValues) {
    EXPECT_EQ(prefer_dark_for_color_scheme(1), true);
    EXPECT_EQ(prefer_dark_for_color_scheme(2), false);
    EXPECT_EQ(prefer_dark_for_color_scheme(0), std::nullopt);  // no preference: the toolkit's own
    EXPECT_EQ(prefer_dark_for_color_scheme(3), std::nullopt);  // a value from a later portal
}
