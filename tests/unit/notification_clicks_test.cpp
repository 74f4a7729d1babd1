/*
 * Checks the table that remembers, by notification id, where a click should lead, and the script
 * that reports a click to the page. An entry is added, may receive an activation token, and is
 * handed out once by take, which removes it. When page documents go away, the entries tied to them
 * are turned into plain window clicks or dropped.
 */
#include "notifications.h"

#include <gtest/gtest.h>

using namespace tavori;
using Kind = NotificationClick::Kind;

namespace {

NotificationClick page(std::string document, std::int32_t object, bool offered = true) {
    NotificationClick click;
    click.kind = Kind::page;
    click.offered = offered;
    click.document = std::move(document);
    click.object = object;
    return click;
}

TEST(NotificationClicks, EachNotificationLeadsSomewhereOnceWithItsToken) {
    NotificationClicks table;
    table.add(7, page("doc-a", 1));
    table.set_activation_token(7, "token-7");
    // A token for an id that was not added must not create an entry, which take(8) confirms below.
    table.set_activation_token(8, "not ours");  // another program's notification
    auto click = table.take(7);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->kind, Kind::page);
    EXPECT_EQ(click->document, "doc-a");
    EXPECT_EQ(click->object, 1);
    EXPECT_EQ(click->activation_token, "token-7");
    EXPECT_FALSE(table.take(7));  // the close that follows a click finds nothing
    EXPECT_FALSE(table.take(8));
    EXPECT_EQ(table.size(), 0u);
}

TEST(NotificationClicks, KeepsTheNewestUpToTheBound) {
    NotificationClicks table;
    // Ten more than the bound are added, so ids 1 to 10 are pushed out and 11 is the oldest left.
    for (std::uint32_t id = 1; id <= kMaxNotificationClicks + 10; ++id) table.add(id, NotificationClick{});
    EXPECT_EQ(table.size(), kMaxNotificationClicks);
    for (std::uint32_t id = 1; id <= 10; ++id) EXPECT_FALSE(table.take(id)) << id;
    EXPECT_TRUE(table.take(11));
    EXPECT_TRUE(table.take(kMaxNotificationClicks + 10));
    // A server that hands out an id again replaces the old entry instead of holding two.
    table.add(20, page("doc-a", 1));
    // Id 20 is still held from the loop. The default click is a show_window one, so the kind tells
    // which entry survived.
    table.add(20, NotificationClick{});
    EXPECT_EQ(table.take(20)->kind, Kind::show_window);
    EXPECT_FALSE(table.take(20));
}

TEST(NotificationClicks, ADocumentThatWentAwayIsForgotten) {
    NotificationClicks table;
    table.add(1, page("doc-a", 3));
    NotificationClick file;
    file.kind = Kind::show_file;
    file.file = "/home/u/Downloads/plan.pdf";
    table.add(2, file);
    table.add(3, page("doc-a", 4, false));  // the server showed no actions: kept for its close only
    EXPECT_TRUE(table.offers_click(1));
    EXPECT_FALSE(table.offers_click(3));
    EXPECT_FALSE(table.offers_click(4));
    // Entry 1 stays without its document and object, entry 2 names a file and is untouched, and
    // entry 3 goes because its click was not offered; that leaves two.
    table.forget_page_documents();
    EXPECT_EQ(table.size(), 2u);
    EXPECT_FALSE(table.take(3));
    auto first = table.take(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::show_window);  // the window still comes forward
    EXPECT_EQ(first->document, "");
    EXPECT_FALSE(first->object);
    EXPECT_EQ(table.take(2)->file, "/home/u/Downloads/plan.pdf");
}

TEST(NotificationClicks, TheScriptNamesTheDocumentAsALiteral) {
    EXPECT_EQ(page_notification_script(page("k1", 4), true),
              "window.__tavoriNotificationEvent && window.__tavoriNotificationEvent(\"k1\", 4, true)");
    // The quote and the backslash are escaped so that they cannot end the string literal early;
    // the closing script tag passes through unchanged.
    EXPECT_EQ(page_notification_script(page("a\"b\\c</script>", -2), false),
              "window.__tavoriNotificationEvent && window.__tavoriNotificationEvent(\"a\\\"b\\\\c</script>\", -2, "
              "false)");
}

}  // namespace
