/*
 * Checks opening a shared library by trying a list of names in order, and looking up symbols in it
 * through the real dynamic loader. One test gives names that all fail and reads the joined error;
 * the other puts a missing name before the C library and calls a function found there.
 */
#include "native_library.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tavori;

TEST(NativeLibrary, FailureListsEveryLoaderMessageInOrder) {
    auto library = NativeLibrary::open_first({"libtavori-missing-one.so.1", "libtavori-missing-two.so"});
    ASSERT_FALSE(library.ok());
    const std::string& text = library.error().text;
    auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(text.find('\n', newline + 1), std::string::npos);  // two lines, no trailing break
    // Searching backwards from position 0 can only match at the very start, so each line must
    // begin with the name it is about.
    EXPECT_EQ(text.rfind("libtavori-missing-one.so.1: ", 0), 0u) << text;
    EXPECT_EQ(text.substr(newline + 1).rfind("libtavori-missing-two.so: ", 0), 0u) << text;
}

TEST(NativeLibrary, FirstLoadableNameWinsAndSymbolsAreTyped) {
    auto library = NativeLibrary::open_first({"libtavori-missing.so", "libc.so.6"});
    ASSERT_TRUE(library.ok()) << library.error().text;
    EXPECT_EQ(library->name(), "libc.so.6");

    std::size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(library->bind(LibrarySymbol<std::size_t(const char*)>{"strlen"}, length).ok());
    EXPECT_EQ(length("Tavori"), 6u);

    auto missing = library->get(LibrarySymbol<void()>{"tavori_no_such_symbol"});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text.find("tavori_no_such_symbol"), std::string::npos);
}
