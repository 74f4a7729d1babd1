/*
 * Checks how the program finds out whether bubblewrap can sandbox the page, and how it keeps that
 * answer. The probe's arguments come first, then the turning of its exit status, signal and output
 * into a refusal text or nothing. A key built from the state of the system is then stored in front
 * of the answer, and the answer is read back only under the same key. The system is replaced by
 * in-memory maps, so no probe is run and no system file is read here.
 */
#include "page_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace tavori;

TEST(PageSandbox, TheProbeRunsTheEnginesBubblewrapWithEveryNamespace) {
    auto argv = sandbox_probe_argv();
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.front(), "/usr/bin/bwrap");
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--unshare-all"), argv.end());
}

// Binding the whole tree would remount every mount of the machine, which the engine never does.
TEST(PageSandbox, TheProbeBindsTheSystemsFoldersNotTheWholeTree) {
    auto argv = sandbox_probe_argv();
    // Covers each option with "bind" in its name, such as --ro-bind. The source path follows the
    // option directly, so argv[i + 1] is what gets bound; the loop bound keeps that index inside
    // the vector.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i].rfind("--", 0) == 0 && argv[i].find("bind") != std::string::npos) {
            EXPECT_NE(argv[i + 1], "/");
        }
    }
    // The first "/usr" has to be the source of its bind, so the element before it is the option
    // itself.
    auto usr = std::find(argv.begin(), argv.end(), "/usr");
    ASSERT_NE(usr, argv.end());
    EXPECT_EQ(*(usr - 1), "--ro-bind");
    EXPECT_EQ(argv.back(), "/usr/bin/true");
}

TEST(PageSandbox, TheRefusalIsBubblewrapsOwnWordOnOneLine) {
    // Status 0 with signal 0 means it started, whatever was printed. Otherwise the first line of
    // output is the reason, with control characters turned into spaces, the ends trimmed and the
    // length cut to 200. In the control character case the tab and the escape each become a space
    // and the final carriage return disappears. Blank output falls back to the signal or the exit
    // status.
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

namespace {

// A system as the key sees it, each part changeable by a test.
struct FakeSystem {
    std::map<std::string, std::string> lines{{"/proc/sys/kernel/random/boot_id", "3dd024ae-2cd5-463c-8ae0\n"},
                                             {"/proc/sys/user/max_user_namespaces", "63000"},
                                             {"/proc/sys/kernel/unprivileged_userns_clone", "1"}};
    // One string describes the whole file; the cases below alter different parts of it, and each
    // alteration has to change the key.
    std::map<std::string, std::string> files{{"/usr/bin/bwrap", "72056 1700000000.5 2049:1234"}};
    std::map<std::string, std::string> links{{"/proc/self/ns/user", "user:[4026531837]"}};
    unsigned uid = 1000;

    SandboxSystem system() const {
        auto look = [](const std::map<std::string, std::string>& in) {
            // Captures its own copy of the map, so the lookups keep working after the FakeSystem
            // they came from is gone, as with the temporary passed to key_of further down. A path
            // not in the map reads as absent.
            return [in](const std::string& path) -> std::optional<std::string> {
                auto found = in.find(path);
                if (found == in.end()) return std::nullopt;
                return found->second;
            };
        };
        // The order matters: all three lookups have the same type, so swapping two of them would
        // still compile.
        return {look(lines), look(files), look(links), uid};
    }
};

std::string key_of(const FakeSystem& fake) { return sandbox_probe_key(fake.system()).value_or("none"); }

}  // namespace

// The kept answer holds only while nothing that could change it has: each of these asks again.
TEST(PageSandbox, TheKeptAnswersKeyChangesWithEverythingTheAnswerDependsOn) {
    const FakeSystem base;
    const std::string key = key_of(base);
    // "none" is what key_of gives when there is no key. Without this check, a base without a key
    // would make the comparisons below meaningless.
    ASSERT_NE(key, "none");
    EXPECT_EQ(key_of(base), key);  // the same system, the same key
    const struct {
        const char* label;
        std::function<void(FakeSystem&)> change;
    } cases[] = {
        {"another boot", [](FakeSystem& s) { s.lines["/proc/sys/kernel/random/boot_id"] = "5e1f0000-0000"; }},
        {"another user", [](FakeSystem& s) { s.uid = 1001; }},
        {"another user namespace", [](FakeSystem& s) { s.links["/proc/self/ns/user"] = "user:[4026532999]"; }},
        {"bubblewrap replaced", [](FakeSystem& s) { s.files["/usr/bin/bwrap"] = "72056 1700000900.5 2049:1240"; }},
        {"bubblewrap touched", [](FakeSystem& s) { s.files["/usr/bin/bwrap"] = "72056 1700000000.6 2049:1234"; }},
        {"bubblewrap resized", [](FakeSystem& s) { s.files["/usr/bin/bwrap"] = "72060 1700000000.5 2049:1234"; }},
        {"bubblewrap removed", [](FakeSystem& s) { s.files.clear(); }},
        {"user namespaces limited", [](FakeSystem& s) { s.lines["/proc/sys/user/max_user_namespaces"] = "0"; }},
        {"unprivileged clone off", [](FakeSystem& s) { s.lines["/proc/sys/kernel/unprivileged_userns_clone"] = "0"; }},
        {"a setting appears", [](FakeSystem& s) { s.lines["/proc/sys/kernel/apparmor_restrict_unprivileged_userns"] = "1"; }},
        {"a setting goes", [](FakeSystem& s) { s.lines.erase("/proc/sys/kernel/unprivileged_userns_clone"); }},
        {"AppArmor's policy reloaded", [](FakeSystem& s) { s.lines["/sys/kernel/security/apparmor/revision"] = "7"; }},
        {"AppArmor turned on", [](FakeSystem& s) { s.lines["/sys/module/apparmor/parameters/enabled"] = "Y"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case, so that a difference in the key comes from that one change
        // and not from earlier ones.
        FakeSystem changed = base;
        c.change(changed);
        EXPECT_NE(key_of(changed), key);
    }
    // A value cannot pose as another line of the key.
    FakeSystem sneaky = base;
    // The kept text is the key followed by an answer line, so a line break inside a value could
    // forge such a line. Equal newline counts show that the break did not get into the key.
    sneaky.lines["/proc/sys/user/max_user_namespaces"] = "63000\nanswer ok";
    const std::string sneaky_key = key_of(sneaky);
    EXPECT_EQ(std::count(sneaky_key.begin(), sneaky_key.end(), '\n'), std::count(key.begin(), key.end(), '\n'));
    // Without a boot to tie it to, nothing is kept.
    FakeSystem no_boot = base;
    // The boot id is the one entry whose absence removes the key altogether; a missing clone
    // setting or bubblewrap file only changes it, as the cases above show.
    no_boot.lines.erase("/proc/sys/kernel/random/boot_id");
    EXPECT_EQ(sandbox_probe_key(no_boot.system()), std::nullopt);
}

TEST(PageSandbox, AKeptAnswerIsReadBackOnlyUnderItsOwnKey) {
    const std::string key = key_of(FakeSystem{});
    const std::string other = key_of([] { FakeSystem s; s.uid = 2; return s; }());
    using Answer = std::optional<std::optional<std::string>>;
    // The outer optional says whether an answer could be read at all, the inner one holds the
    // reason for a refusal. An empty inner value therefore means the sandbox can start, and it has
    // to be written as a typed empty optional, because a bare nullopt would empty the outer one.
    // The key must stand at the very start and be followed by one complete, known answer: cutting
    // the text at key.size() + 4 leaves only "answ", which counts as nothing kept. An overlong
    // reason is still accepted, shortened from 300 to 200 characters.
    const struct {
        const char* label;
        std::string text;
        std::string key;
        Answer want;
    } cases[] = {
        {"it can start", kept_sandbox_answer_text(key, std::nullopt), key, std::optional<std::string>{}},
        {"it cannot", kept_sandbox_answer_text(key, std::string("bwrap: No permissions to create new namespace")), key,
         std::optional<std::string>("bwrap: No permissions to create new namespace")},
        {"a reason on one line", kept_sandbox_answer_text(key, std::string("bwrap: one\nmore")), key,
         std::optional<std::string>("bwrap: one more")},
        {"another key", kept_sandbox_answer_text(other, std::nullopt), key, std::nullopt},
        {"another key, refused", kept_sandbox_answer_text(other, std::string("no")), key, std::nullopt},
        {"empty", "", key, std::nullopt},
        {"the key alone", key, key, std::nullopt},
        {"cut short", kept_sandbox_answer_text(key, std::nullopt).substr(0, key.size() + 4), key, std::nullopt},
        {"an answer of another kind", key + "answer maybe\n", key, std::nullopt},
        {"a refusal without a reason", key + "answer refused \n", key, std::nullopt},
        {"a line more", "extra\n" + kept_sandbox_answer_text(key, std::nullopt), key, std::nullopt},
        {"a refusal too long", key + "answer refused " + std::string(300, 'x') + "\n", key,
         std::optional<std::string>(std::string(200, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(kept_sandbox_answer(c.text, c.key), c.want);
    }
}

TEST(PageSandbox, TheAnswerIsKeptInTheRuntimeFolderElseInTheCache) {
    using Dir = std::optional<std::string>;
    // The runtime folder wins when both are given.
    EXPECT_EQ(kept_sandbox_answer_file(Dir("/run/user/1000"), Dir("/home/a/.cache"), "org.x.app"),
              "/run/user/1000/org.x.app/page-sandbox");
    EXPECT_EQ(kept_sandbox_answer_file(std::nullopt, Dir("/home/a/.cache"), "org.x.app"),
              "/home/a/.cache/org.x.app/page-sandbox");
    // A relative runtime folder is passed over as if it were not set, so the file's place does not
    // depend on the current directory.
    EXPECT_EQ(kept_sandbox_answer_file(Dir("run"), Dir("/home/a/.cache"), "org.x.app"),
              "/home/a/.cache/org.x.app/page-sandbox");
    // With no usable folder there is no path, and the answer cannot be kept.
    EXPECT_EQ(kept_sandbox_answer_file(Dir(""), std::nullopt, "org.x.app"), std::nullopt);
}
