#include "notifications.h"

#include <gtest/gtest.h>

using namespace tavori;
using Admission = PendingNotifications::Admission;

namespace {

TEST(PendingNotifications, AdmitsUpToTheBoundThenDropsAndReportsOncePerBurst) {
    PendingNotifications pending;
    for (std::size_t i = 0; i < kMaxPendingNotifications; ++i) ASSERT_EQ(pending.admit(), Admission::send);
    EXPECT_EQ(pending.admit(), Admission::drop_and_report);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(pending.admit(), Admission::drop);
    EXPECT_EQ(pending.waiting(), kMaxPendingNotifications);

    // One answer frees one place; the burst is over, so the next one past the bound is told again.
    pending.answered();
    EXPECT_EQ(pending.admit(), Admission::send);
    EXPECT_EQ(pending.admit(), Admission::drop_and_report);
    EXPECT_EQ(pending.admit(), Admission::drop);
}

TEST(PendingNotifications, EveryAnswerFreesAPlace) {
    PendingNotifications pending;
    for (std::size_t i = 0; i < kMaxPendingNotifications; ++i) pending.admit();
    for (std::size_t i = 0; i < kMaxPendingNotifications; ++i) pending.answered();
    EXPECT_EQ(pending.waiting(), 0u);
    pending.answered();  // an answer too many changes nothing
    EXPECT_EQ(pending.waiting(), 0u);
    EXPECT_EQ(pending.admit(), Admission::send);
}

}  // namespace

TEST(BodyAsTextInMarkup, EscapesWhatAServerWouldReadAsMarkup) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"It starts at 09:00.", "It starts at 09:00."},
        {"Tea & cake", "Tea &amp; cake"},
        {"&amp;", "&amp;amp;"},
        {"<a href=\"x\">Join</a>", "&lt;a href=\"x\"&gt;Join&lt;/a&gt;"},
        {"a < b > c 'd' \"e\"", "a &lt; b &gt; c 'd' \"e\""},
        {"Café ☕ <>", "Café ☕ &lt;&gt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(tavori::body_as_text_in_markup(c.body), c.expected) << c.body;
}
