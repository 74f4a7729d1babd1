#include "single_instance.h"
#include "utf8.h"

#include <gtest/gtest.h>

using namespace tavori;

TEST(SingleInstance, NamesComeFromTheIdentifier) {
    const struct {
        const char* identifier;
        const char* bus_name;
        const char* path;
    } cases[] = {
        {"org.tavori.planner.desktopapp", "org.tavori.planner.desktopapp.SingleInstance",
         "/org/tavori/planner/desktopapp/SingleInstance"},
        {"a.b.c", "a.b.c.SingleInstance", "/a/b/c/SingleInstance"},
        {"org.tavori-test.planner.app", "org.tavori-test.planner.app.SingleInstance",
         "/org/tavori_test/planner/app/SingleInstance"},  // "-" only in the path becomes "_"
        {".lead", ".lead.SingleInstance", "/lead/SingleInstance"},  // already begins with "/"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(single_instance_bus_name(c.identifier), c.bus_name);
        EXPECT_EQ(single_instance_object_path(c.bus_name), c.path);
    }
}

TEST(SingleInstance, ArgumentsTravelAsTextWithReplacementCharacters) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"--quick-add", "--quick-add"},
        {"/home/ana/Tavöri", "/home/ana/Tavöri"},
        {"/tmp/caf\xe9", "/tmp/caf\xef\xbf\xbd"},                     // Latin-1 byte
        {"a\xff\xfe" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},           // one U+FFFD per bad byte
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(text_from_bytes(c.bytes), c.text);
    }
    char program[] = "/usr/bin/tavori";
    char bad[] = "x\xc3";  // a sequence cut short
    char* argv[] = {program, bad};
    EXPECT_EQ(arguments_as_text(2, argv), (std::vector<std::string>{"/usr/bin/tavori", "x\xef\xbf\xbd"}));
}
