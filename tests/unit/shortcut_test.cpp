/*
 * Tests which key events open quick add, and which modifier masks a key must be grabbed with to
 * work whatever the state of the lock keys. Opening takes exactly the right modifiers, no more and
 * no fewer, and a press rather than a release.
 */
#include "shortcut.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavori;

TEST(Shortcut, OnlyAPressOfExactlyCtrlAltSpaceOpensQuickAdd) {
    const struct {
        Shortcut fired;
        ShortcutState state;
        bool opens;
    } cases[] = {
        {{kControl | kAlt, Key::space}, ShortcutState::pressed, true},
        {{kControl | kAlt, Key::space}, ShortcutState::released, false},
        {{kControl, Key::space}, ShortcutState::pressed, false},
        {{kControl | kAlt | kShift, Key::space}, ShortcutState::pressed, false},
        {{kControl | kAlt | kSuper, Key::space}, ShortcutState::pressed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fired.id());
        EXPECT_EQ(opens_quick_add(c.fired, c.state), c.opens);
    }
    EXPECT_NE(Shortcut({kControl, Key::space}).id(), quick_add_shortcut.id());
}

TEST(Shortcut, LockVariantsCoverCapsAndNumLock) {
    // Sorting first leaves the order of the masks out of the test. The expected values are sums:
    // 12 + 2 = 14, 12 + 16 = 28 and 12 + 2 + 16 = 30.
    auto sorted = [](std::vector<unsigned> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Ctrl (4) + Alt (8) with Caps Lock (2) and Num Lock on Mod2 (16), as on Xvfb.
    EXPECT_EQ(sorted(lock_variants(12, 2, 16)), (std::vector<unsigned>{12, 14, 28, 30}));
    // A keyboard without Num Lock: no duplicate grabs.
    EXPECT_EQ(sorted(lock_variants(12, 2, 0)), (std::vector<unsigned>{12, 14}));
}
