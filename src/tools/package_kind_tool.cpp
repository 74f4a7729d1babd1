// tavori-package-kind: reads or rewrites the package kind marker of a built program, in place.
//   tavori-package-kind get PROGRAM
//   tavori-package-kind set PROGRAM deb|rpm|appimage|msi|nsis|none
#include "../core/package_kind.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tavori;

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "tavori-package-kind: %s\n", text.c_str());
    return 1;
}

// parse_package_kind gives none for an unknown name as well, so the word "none" has to be accepted
// separately.
bool is_kind_name(const std::string& s) {
    return s == "none" || parse_package_kind(s) != PackageKind::none;
}

// The marker's offset: the prefix followed by a kind name padded with NULs to the field's length.
std::vector<std::size_t> find_markers(const std::string& bytes) {
    std::vector<std::size_t> found;
    std::string prefix(kPackageKindPrefix);
    // The prefix alone proves nothing, as its bytes may also occur elsewhere in the program. A
    // place counts only if a complete field follows, holding a known name and then nothing but
    // NULs up to its end. The offset kept is that of the field, just behind the prefix.
    for (auto pos = bytes.find(prefix); pos != std::string::npos; pos = bytes.find(prefix, pos + 1)) {
        std::size_t field = pos + prefix.size();
        if (field + kPackageKindField > bytes.size()) continue;
        std::string name;
        std::size_t i = 0;
        for (; i < kPackageKindField && bytes[field + i] != '\0'; ++i) name += bytes[field + i];
        bool padded = true;
        for (; i < kPackageKindField; ++i) padded = padded && bytes[field + i] == '\0';
        if (padded && is_kind_name(name)) found.push_back(field);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || (args[0] == "get" && args.size() != 2) || (args[0] == "set" && args.size() != 3) ||
        (args[0] != "get" && args[0] != "set"))
        return fail("usage: tavori-package-kind get PROGRAM | set PROGRAM deb|rpm|appimage|msi|nsis|none");

    std::ifstream in(args[1], std::ios::binary);
    if (!in) return fail("can't read " + args[1]);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    auto markers = find_markers(bytes);
    // Exactly one marker is accepted: with none there is nothing to change, and with several it
    // would be unclear which one counts.
    if (markers.size() != 1) return fail(args[1] + " has no package kind marker");
    std::size_t field = markers.front();

    if (args[0] == "get") {
        std::string name(bytes.c_str() + field);
        std::printf("%s\n", name.c_str());
        return 0;
    }
    // The name is checked before the program is opened for writing, so a wrong one leaves it
    // untouched.
    if (!is_kind_name(args[2])) return fail("unknown package kind " + args[2]);
    std::string value = args[2];
    // Padding to the full field wipes what a longer name left behind: "deb" over "appimage" turns
    // the remaining "image" into NULs. The file keeps its size and find_markers recognises the
    // field again.
    value.resize(kPackageKindField, '\0');
    // Opening for both reading and writing keeps the contents; output mode alone would truncate
    // the program.
    std::fstream out(args[1], std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(field));
    out.write(value.data(), static_cast<std::streamsize>(value.size()));
    if (!out) return fail("can't write " + args[1]);
    return 0;
}
