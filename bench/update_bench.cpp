// The update path's own cost, outside the window: how fast a package's signature is checked, and how
// much memory a download and its check take. Driven by bench/update_bench.py.
//   update_bench verify PACKAGE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION   -> seconds
//   update_bench download URL SIGNATURE_FILE PUBLIC_KEY_FILE VERSION     -> baseline_kib peak_kib seconds
#include "glib_ptr.h"
#include "release_fetch.h"
#include "signature.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A file that can't be opened gives an empty string; nothing is reported here.
std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds the line that starts with field, colon included, and parses the number after it: stol
// skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without such a line
// the result is -1.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

std::string base64(const std::string& bytes) {
    // The result string is copied from the buffer before the temporary that get() is called on
    // ends with the statement.
    return tavori::adopt(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size())).get();
}

}  // namespace

int main(int argc, char** argv) {
    // Five arguments in either mode, plus the program name. Exit status 2 means wrong usage, 1 a
    // failed check or download.
    if (argc != 6) {
        std::fprintf(stderr, "usage: update_bench verify|download PACKAGE|URL SIGNATURE PUBKEY VERSION\n");
        return 2;
    }
    const std::string mode = argv[1];
    tavori::AvailableUpdate update;
    update.version = argv[5];
    update.current_version = "0.0.1";
    update.signature = base64(read_all(argv[3]));
    update.settings.pubkey = base64(read_all(argv[4]));
    using clock = std::chrono::steady_clock;

    if (mode == "verify") {
        std::string contents = read_all(argv[2]);
        tavori::Bytes bytes(contents.begin(), contents.end());
        contents = {};
        // The clock starts after the package is read and copied, so the time covers verify alone.
        auto began = clock::now();
        tavori::Status ok = tavori::verify(update, bytes);
        double seconds = std::chrono::duration<double>(clock::now() - began).count();
        if (!ok) {
            std::fprintf(stderr, "%s\n", ok.error().text.c_str());
            return 1;
        }
        std::printf("%.4f\n", seconds);
        return 0;
    }
    // Any mode other than "verify" comes here.
    update.download_url = argv[2];
    // Taken before the download, so that memory already in use can be told apart from what the
    // download adds.
    long baseline = status_kib("VmRSS:");
    auto began = clock::now();
    auto bytes = tavori::download(update);
    double seconds = std::chrono::duration<double>(clock::now() - began).count();
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().text.c_str());
        return 1;
    }
    // VmHWM is the process's highest resident size so far, not a difference: with 9000 and 30000
    // printed, the growth is 21000 KiB.
    std::printf("%ld %ld %.4f\n", baseline, status_kib("VmHWM:"), seconds);
    return 0;
}
