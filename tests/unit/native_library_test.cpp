/*
 * Exercises opening a shared library from a list of candidate names, using the real dynamic loader
 * and the C library. Each test calls open_first and looks at the result: either the error text
 * collected from the names that failed, or the opened library, whose bind and get resolve typed
 * symbols. The last test also switches the current directory of the whole process, so it must put
 * it back before it ends.
 */
#include "native_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tavori;

TEST(NativeLibrary, FailureListsEveryLoaderMessageInOrder) {
    auto library = NativeLibrary::open_first({"libtavori-missing-one.so.1", "libtavori-missing-two.so"});
    ASSERT_FALSE(library.ok());
    const std::string& text = library.error().text;
    auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(text.find('\n', newline + 1), std::string::npos);  // two lines, no trailing break
    // rfind from position 0 can match only at the very start, so this is a prefix check; the
    // loader's wording after the colon is left open.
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

// Only the loader's own search decides what a soname loads: files in the directory the program was
// started in (a libtool archive naming another library, a same-named ".so") change nothing.
TEST(NativeLibrary, FilesInTheCurrentDirectoryAreNotLoaded) {
    Dl_info libc{};
    // Asks which file strlen came from, so that the archive below names a library that really
    // exists. If it were followed, the open would succeed and the test would notice.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&strlen), &libc), 0);
    const std::filesystem::path libc_path = libc.dli_fname;
    const auto directory = std::filesystem::temp_directory_path() / ("native-library-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    std::ofstream(directory / "libtavori-planted.so.1.la")
        << "dlname='" << libc_path.filename().string() << "'\nlibdir='" << libc_path.parent_path().string()
        << "'\ninstalled=yes\n";
    std::ofstream(directory / "libc.so.6.so") << "not a library";

    auto planted = NativeLibrary::open_first({"libtavori-planted.so.1"});
    auto shadowed = NativeLibrary::open_first({"libc.so.6"});
    // Restored before the removal, so the process does not stay in a deleted directory.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(directory);

    EXPECT_FALSE(planted.ok()) << "a libtool archive in the current directory was followed";
    EXPECT_TRUE(shadowed.ok()) << shadowed.error().text;
}
