// Packages really signed with minisign, then checked by verify() whole and after tampering.
#include "glib_ptr.h"
#include "signature.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

// The expected messages are written out in full, so a change of wording in the checked code fails
// these tests.
const std::string kMissingVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
const std::string kFailed = "The signature verification failed";
const std::string kInvalidEncoding = "Invalid encoding in minisign data";
const std::string kNotDecodable =
    "The update signature could not be decoded. It must be a valid Base64 string, and it must be the contents of the "
    ".sig file made at packaging time, as a string.";

std::string signed_for(const std::string& signed_version, const std::string& announced) {
    return "The update was signed for version " + signed_version + " but the update endpoint announced version " +
           announced + ". The endpoint response may have been tampered with to force installing a different release.";
}

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base64(std::string_view bytes) {
    auto text = adopt(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text.get();
}

// Decoded data may contain zero bytes, so the length comes from GLib and not from a terminator.
// GLib skips characters outside the alphabet, so this suits only text known to be well formed and
// says nothing about how strict verify is.
std::string unbase64(const std::string& text) {
    gsize size = 0;
    auto* data = g_base64_decode(text.c_str(), &size);
    std::string out(reinterpret_cast<char*>(data), size);
    g_free(data);
    return out;
}

// Runs the minisign program found on the PATH and waits for it to end. A failed ASSERT only leaves
// this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. The
// arguments come by value because argv needs writable strings that live until the program has run.
void minisign(std::vector<std::string> args) {
    args.insert(args.begin(), "minisign");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* out = nullptr;
    char* err = nullptr;
    int status = 0;
    GError* error = nullptr;
    gboolean spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                    &status, &error);
    auto out_owner = adopt(out), err_owner = adopt(err);
    ASSERT_TRUE(spawned) << "minisign is needed by these tests (Debian package minisign): "
                         << take_error_text(error);
    // Having started is not having succeeded: spawned says that the program ran, the wait status
    // how it ended.
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "minisign failed: " << (err ? err : "");
}

// Lines of a minisign file, to edit one and put the file back together.
std::vector<std::string> split_lines(const std::string& text) {
    // Line breaks are dropped and a final one adds no empty entry. In a signature file, entry 0 is
    // thus the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global
    // signature.
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Another character of the Base64 alphabet in place of the one at `at`, so the line still decodes.
std::string other_symbol(std::string line, std::size_t at) {
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
}

}  // namespace

// Shares one package, two key pairs and eight signature files between all tests of the suite,
// since making them takes ten runs of minisign. The tests change only copies of this data, so they
// can run in any order.
class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GError* error = nullptr;
        auto tmp = adopt(g_dir_make_tmp("tavori-signature-XXXXXX", &error));
        ASSERT_TRUE(tmp) << take_error_text(error);
        dir_ = new fs::path(tmp.get());
        signatures_ = new std::map<std::string, std::string>();

        // A fixed seed gives the same package on every run. Its size is 65536 + 17 = 65553 bytes,
        // so code that reads in blocks of a power of two would meet a short last block.
        std::mt19937 random(1557);
        package_ = new Bytes(64 * 1024 + 17);
        for (auto& b : *package_) b = static_cast<std::uint8_t>(random());
        fs::path file = *dir_ / "Tavori_1.5.0_amd64.AppImage";
        // The stream is a temporary, so the file is complete and closed at the end of this
        // statement, before minisign reads it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(package_->data()), static_cast<std::streamsize>(package_->size()));

        // The -W option makes keys without a password, so signing never stops to ask for one.
        for (const char* who : {"publisher", "stranger"})
            ASSERT_NO_FATAL_FAILURE(minisign({"-G", "-W", "-p", (*dir_ / who).string() + ".pub", "-s",
                                              (*dir_ / who).string() + ".key"}));
        // The setting holds the whole public-key file in Base64, its comment line included, not
        // just the line with the key.
        pubkey_ = new std::string(base64(read_file(*dir_ / "publisher.pub")));

        const struct {
            const char* name;
            const char* key;
            // Fields in this trusted comment are set apart by tabs. The not-a-field entry has only
            // a space before its version, which therefore belongs to the timestamp field and must
            // not be found.
            const char* comment;
            bool legacy;
        } made[] = {
            {"ed", "publisher", "version:1.5.0", false},
            {"legacy", "publisher", "version:1.5.0", true},
            {"after-other-fields", "publisher", "timestamp:1765704600\tversion:1.5.0\tfile:Tavori_1.5.0_amd64.AppImage",
             false},
            {"no-version", "publisher", "timestamp:1765704600\tfile:Tavori_1.5.0_amd64.AppImage", false},
            {"not-a-field", "publisher", "timestamp:1765704600 version:1.5.0", false},
            {"1.5.1", "publisher", "version:1.5.1", false},
            {"v1.5.0", "publisher", "version:v1.5.0", false},
            {"stranger", "stranger", "version:1.5.0", false},
        };
        for (const auto& m : made) {
            fs::path sig = *dir_ / (std::string(m.name) + ".minisig");
            std::vector<std::string> args = {"-S", "-s", (*dir_ / m.key).string() + ".key", "-m", file.string(),
                                             "-x", sig.string(), "-t", m.comment};
            // The -l option asks for the legacy form, which signs the package itself instead of
            // its hash. It goes in at index 1, right behind -S.
            if (m.legacy) args.insert(args.begin() + 1, "-l");
            ASSERT_NO_FATAL_FAILURE(minisign(args));
            (*signatures_)[m.name] = read_file(sig);
        }
    }

    static void TearDownTestSuite() {
        // The directory pointer is still null if setup failed before making it. Deleting a null
        // pointer does nothing, so the other members need no such check.
        if (dir_) fs::remove_all(*dir_);
        delete dir_;
        delete signatures_;
        delete package_;
        delete pubkey_;
    }

    // The update as a manifest for 1.5.0 would give it, signed with the named signature file.
    static AvailableUpdate update(const std::string& signature_file) {
        AvailableUpdate u;
        u.current_version = "1.4.9";
        u.version = "1.5.0";
        u.download_url = "https://plan.example.org/dl/Tavori_1.5.0_amd64.AppImage";
        u.signature = base64(signatures_->at(signature_file));
        u.settings.pubkey = *pubkey_;
        u.settings.require_signed_version = true;
        return u;
    }

    // A signature file with one line changed.
    static std::string edited(const std::string& signature_file, std::size_t line,
                              const std::function<std::string(std::string)>& edit) {
        // Edits the plain text and encodes it again, so the outer Base64 stays valid and verify
        // gets as far as the changed line. A line number past the end throws instead of changing
        // nothing.
        auto lines = split_lines(signatures_->at(signature_file));
        lines.at(line) = edit(lines.at(line));
        return base64(join_lines(lines));
    }

    // Plain pointers, filled in SetUpTestSuite and deleted in TearDownTestSuite, tie the data to
    // the run of the suite instead of to static construction and destruction.
    static fs::path* dir_;
    static std::map<std::string, std::string>* signatures_;
    static Bytes* package_;
    static std::string* pubkey_;
};

fs::path* SignatureTest::dir_ = nullptr;
std::map<std::string, std::string>* SignatureTest::signatures_ = nullptr;
Bytes* SignatureTest::package_ = nullptr;
std::string* SignatureTest::pubkey_ = nullptr;

TEST_F(SignatureTest, MinisignMadeTheFormatsThatAreChecked) {
    // The matrix below means something only if the two algorithms really are in the files.
    EXPECT_EQ(unbase64(split_lines(signatures_->at("ed"))[1]).substr(0, 2), "ED");
    // The first two decoded bytes name the algorithm: ED for a signature over the package's hash,
    // Ed for one over the package itself.
    EXPECT_EQ(unbase64(split_lines(signatures_->at("legacy"))[1]).substr(0, 2), "Ed");
    EXPECT_EQ(split_lines(signatures_->at("after-other-fields"))[2],
              "trusted comment: timestamp:1765704600\tversion:1.5.0\tfile:Tavori_1.5.0_amd64.AppImage");
}

// Each row starts from a valid update and an intact package, applies its change and names the
// exact error, or none where verify must still accept. Comparing the whole message also shows that
// the expected check stopped it, not merely that something did.
TEST_F(SignatureTest, TamperingMatrix) {
    using Change = std::function<void(AvailableUpdate&, Bytes&)>;
    // The helpers return functions that run only in the loop below, so they capture their
    // arguments by value.
    auto use = [](const char* file) -> Change {
        return [=](AvailableUpdate& u, Bytes&) { u.signature = update(file).signature; };
    };
    auto announce = [](const char* file, const char* version) -> Change {
        return [=](AvailableUpdate& u, Bytes&) {
            u.signature = update(file).signature;
            u.version = version;
        };
    };
    auto signature = [](std::string text) -> Change { return [=](AvailableUpdate& u, Bytes&) { u.signature = text; }; };
    auto key = [](std::string text) -> Change { return [=](AvailableUpdate& u, Bytes&) { u.settings.pubkey = text; }; };
    // The algorithm bytes sit inside the signature line's own Base64. That line is decoded, given
    // two new leading bytes and encoded again, before edited encodes the file around it.
    auto algorithm = [](const char* file, const char* bytes) {
        return edited(file, 1, [=](const std::string& line) {
            std::string bin = unbase64(line);
            bin.replace(0, 2, bytes);
            return base64(bin);
        });
    };

    const struct {
        const char* name;
        Change change;
        std::string error;  // empty: verifies
    } cases[] = {
        {"valid ED (pre-hashed)", use("ed"), ""},
        {"valid legacy Ed", use("legacy"), ""},
        {"version after another field", use("after-other-fields"), ""},
        {"version after another field is the one read", announce("after-other-fields", "1.5.1"),
         signed_for("1.5.0", "1.5.1")},
        {"a byte flipped in the package",
         [](AvailableUpdate&, Bytes& b) { b[b.size() / 2] ^= 0x01; }, kFailed},
        {"a byte flipped in a legacy-signed package",
         [&](AvailableUpdate& u, Bytes& b) {
             // Switches to the legacy signature first, so that the form without hashing has to
             // notice the change. XOR with 0x80 flips the top bit, which alters the byte whatever
             // its value.
             use("legacy")(u, b);
             b[0] ^= 0x80;
         },
         kFailed},
        {"a byte more in the package", [](AvailableUpdate&, Bytes& b) { b.push_back(0); }, kFailed},
        {"a byte flipped in the signature line", signature(edited("ed", 1, [](auto l) { return other_symbol(l, 40); })),
         kFailed},
        {"the signed version changed in the trusted comment",
         [](AvailableUpdate& u, Bytes&) {
             // Signed and announced version agree after this edit, so comparing them finds
             // nothing. What fails is the global signature, which covers the trusted comment.
             u.signature = edited("ed", 2, [](std::string l) { return l.replace(l.find("1.5.0"), 5, "1.5.1"); });
             u.version = "1.5.1";
         },
         kFailed},
        {"a byte flipped in the global signature",
         signature(edited("ed", 3, [](auto l) { return other_symbol(l, 10); })), kFailed},
        {"the legacy algorithm claimed for a pre-hashed signature", signature(algorithm("ed", "Ed")), kFailed},
        {"another algorithm", signature(algorithm("ed", "EX")), "Unexpected signature algorithm"},
        {"signed with another key", use("stranger"),
         "The signature was created with a different key than the one provided"},
        {"no version field", use("no-version"), kMissingVersion},
        {"no version field, not required",
         [&](AvailableUpdate& u, Bytes& b) {
             use("no-version")(u, b);
             u.settings.require_signed_version = false;
         },
         ""},
        {"version: not at the start of a field", use("not-a-field"), kMissingVersion},
        {"signed for 1.5.1, announced 1.5.0", use("1.5.1"), signed_for("1.5.1", "1.5.0")},
        {"a leading v in the signature", use("v1.5.0"), ""},
        {"a leading v in the announcement", announce("ed", "vv1.5.0"), ""},
        {"build metadata counts", announce("ed", "1.5.0+build.2"), signed_for("1.5.0", "1.5.0+build.2")},
        {"announced text that is no version", announce("ed", "1.5"), signed_for("1.5.0", "1.5")},
        {"signature not Base64", signature("dW50cnVzdGVk IGNvbW1lbnQ="), "Invalid symbol 32, offset 12."},
        {"signature Base64 without its padding", signature("QUI"), "Invalid padding"},
        {"signature Base64 with data after the padding", signature("QU=JRA=="), "Invalid symbol 61, offset 2."},
        {"signature Base64 of an impossible length", signature("QUJDR"), "Invalid input length."},
        {"signature Base64 with bits left over", signature("QUF="), "Invalid last symbol 70, offset 2."},
        {"decoded signature not UTF-8", signature(base64("untrusted comment: \xff\xfe\n")), kNotDecodable},
        {"signature file of two lines",
         signature(base64(join_lines({split_lines(signatures_->at("ed"))[0], split_lines(signatures_->at("ed"))[1]}))),
         kInvalidEncoding},
        {"trusted comment line without its prefix",
         signature(edited("ed", 2, [](std::string l) { return l.substr(std::string("trusted ").size()); })),
         kInvalidEncoding},
        {"signature line cut short", signature(edited("ed", 1, [](std::string l) { return l.substr(0, 96); })),
         kInvalidEncoding},
        {"an empty signature", signature(""), kInvalidEncoding},
        {"key not Base64", key("RWQ@"), "Invalid symbol 64, offset 3."},
        {"key without its untrusted comment",
         key(base64(split_lines(read_file(*dir_ / "publisher.pub"))[1])), kInvalidEncoding},
        {"key not UTF-8", key(base64("\xc0\xaf\n")),
         "The public key could not be decoded. It must be a valid Base64 string of the contents of a minisign "
         "public-key file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AvailableUpdate u = update("ed");
        // Each row gets its own copies, so no change carries over to the next.
        Bytes bytes = *package_;
        c.change(u, bytes);
        Status status = verify(u, bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(status.ok()) << status.error().text;
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().text, c.error);
        }
    }
}

TEST_F(SignatureTest, WindowsLineEndsAndAMissingLastNewlineAreTheSameFile) {
    // A carriage return left on the trusted comment would become part of the text that the global
    // signature is checked against, and a good file would fail. Both variants therefore have to
    // verify like the original.
    auto lines = split_lines(signatures_->at("ed"));
    std::string crlf;
    for (const auto& l : lines) crlf += l + "\r\n";
    std::string no_last_newline = join_lines(lines);
    // The joined text ends with a line break, so this removes exactly that.
    no_last_newline.pop_back();
    for (const auto& text : {crlf, no_last_newline}) {
        AvailableUpdate u = update("ed");
        u.signature = base64(text);
        Status status = verify(u, *package_);
        EXPECT_TRUE(status.ok()) << status.error().text;
    }
}
