/*
 * Pins down the names, texts and bus description through which one copy of the program can reach
 * another. The first test derives a bus name from an identifier and then an object path from that
 * bus name. The second checks that argument bytes become valid UTF-8, the form D-Bus strings need.
 * The last parses the introspection XML with GLib itself, so malformed XML fails there before its
 * interfaces, methods and signatures are compared. The tests share no state and open no bus
 * connection.
 */
#include "single_instance.h"
#include "utf8.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
        // The path is made from the table's bus name, not from the result above, so a wrong name
        // fails only its own check.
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
    // 0xC3 announces a two-byte sequence but the string ends there, so the lone byte becomes one
    // U+FFFD, written EF BF BD. Both strings are arrays because argv holds pointers to writable
    // char.
    char bad[] = "x\xc3";  // a sequence cut short
    char* argv[] = {program, bad};
    EXPECT_EQ(arguments_as_text(2, argv), (std::vector<std::string>{"/usr/bin/tavori", "x\xef\xbf\xbd"}));
}

// What another copy meets on the bus: the older method unchanged, and beside it the newer one with
// the platform data.
TEST(SingleInstance, IntrospectionHasTheOlderMethodAndTheNewerBesideIt) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(single_instance_introspection_xml().c_str(), &error);
    ASSERT_NE(node, nullptr) << error->message;
    const struct {
        std::string_view interface;
        std::vector<std::pair<std::string, std::string>> arguments;
    } expected[] = {
        {kSingleInstanceInterface, {{"argv", "as"}, {"cwd", "s"}}},
        {kSingleInstanceActivationInterface, {{"argv", "as"}, {"cwd", "s"}, {"platform_data", "a{sv}"}}},
    };
    size_t count = 0;
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) ++count;
    // Fatal, because the loop below uses the same index for the two-entry expected table. The
    // order of the interfaces in the XML therefore matters too.
    ASSERT_EQ(count, 2u);
    for (size_t i = 0; i < count; ++i) {
        GDBusInterfaceInfo* interface = node->interfaces[i];
        SCOPED_TRACE(interface->name);
        EXPECT_EQ(interface->name, expected[i].interface);
        // GLib ends these arrays with a null pointer, so a first entry and a null second one mean
        // exactly one method. The first must be there before its name is read.
        ASSERT_NE(interface->methods[0], nullptr);
        EXPECT_EQ(interface->methods[1], nullptr);
        EXPECT_STREQ(interface->methods[0]->name, "ExecuteCallback");
        // GLib may give an empty argument list as a null array or as one holding just the
        // terminator, so both count as none.
        EXPECT_TRUE(!interface->methods[0]->out_args || !interface->methods[0]->out_args[0]);  // none out
        std::vector<std::pair<std::string, std::string>> arguments;
        for (GDBusArgInfo** arg = interface->methods[0]->in_args; arg && *arg; ++arg)
            arguments.emplace_back((*arg)->name, (*arg)->signature);
        EXPECT_EQ(arguments, expected[i].arguments);
    }
    g_dbus_node_info_unref(node);
}
