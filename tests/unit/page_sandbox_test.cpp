#include "page_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavori;

TEST(PageSandbox, TheProbeRunsTheEnginesBubblewrapWithEveryNamespace) {
    auto argv = sandbox_probe_argv();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.front(), "/usr/bin/bwrap");
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--unshare-all"), argv.end());
}

// Binding the whole tree would remount every mount of the machine, which the engine never does.
TEST(PageSandbox, TheProbeBindsTheSystemsFoldersNotTheWholeTree) {
    auto argv = sandbox_probe_argv();
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i].rfind("--", 0) == 0 && argv[i].find("bind") != std::string::npos) EXPECT_NE(argv[i + 1], "/");
    auto usr = std::find(argv.begin(), argv.end(), "/usr");
    ASSERT_NE(usr, argv.end());
    EXPECT_EQ(*(usr - 1), "--ro-bind");
    EXPECT_EQ(argv.back(), "/usr/bin/true");
}

TEST(PageSandbox, TheRefusalIsBubblewrapsOwnWordOnOneLine) {
    const struct {
        const char* label;
        int status;
        int signal;
        std::string output;
        std::optional<std::string> want;
    } cases[] = {
        {"started", 0, 0, "", std::nullopt},
        {"started, with a warning", 0, 0, "bwrap: a warning\n", std::nullopt},
        {"refused", 1, 0, "bwrap: Creating new namespace failed: Operation not permitted\n",
         "bwrap: Creating new namespace failed: Operation not permitted"},
        {"the first line only", 1, 0, "bwrap: setting up uid map: Permission denied\nmore\n",
         "bwrap: setting up uid map: Permission denied"},
        {"control characters", 1, 0, "bwrap:\tno\x1b[31m way\r", "bwrap: no [31m way"},
        {"silent", 1, 0, "", "/usr/bin/bwrap exited with status 1"},
        {"blank", 2, 0, "  \n", "/usr/bin/bwrap exited with status 2"},
        {"killed", 0, 9, "", "/usr/bin/bwrap was ended by signal 9"},
        {"long", 1, 0, std::string(500, 'x'), std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sandbox_refusal(c.status, c.signal, c.output), c.want);
    }
    EXPECT_EQ(unsandboxed_text("bwrap: No permissions to create new namespace"),
              "Tavori runs the page without its sandbox, which could not start here: "
              "bwrap: No permissions to create new namespace");
}
