// Semantic versions from the manifest and from signatures: parsing, the canonical text and the
// order must agree with each other for any input.
#include "fuzz_input.h"
#include "release.h"

#include <cstdlib>
#include <string>

using namespace tavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::parts_of(fuzz::text_of(data, size), 2);
    Result<SemVer> a = parse_semver(without_leading_v(parts[0]));
    Result<SemVer> b = parse_semver(parts[1]);
    if (a) {
        // The canonical text reads back as the same version.
        Result<SemVer> again = parse_semver(a->text());
        if (!again || !same_semver(*a, *again) || compare_semver(*a, *again) != 0) std::abort();
    }
    if (a && b) {
        int ab = compare_semver(*a, *b);
        int ba = compare_semver(*b, *a);
        if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
        if (same_semver(*a, *b) && ab != 0) std::abort();
    }
    return 0;
}
