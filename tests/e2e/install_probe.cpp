// One AppImage installation as the update manager runs it, with the fault points compiled in, so that
// an end-to-end test can leave in the work directories exactly what a killed installation leaves:
//   TAVORI_FAULT_POINT=during-write install-probe INSTALL_PATH PACKAGE WORK_DIR...
// Exits 0 when installed, 1 with the error on standard error, or dies at the chosen fault point.
#include "appimage_install.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace tavori;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: install-probe INSTALL_PATH PACKAGE WORK_DIR...\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::cerr << "install-probe: can't read " << argv[2] << "\n";
        return 2;
    }
    std::vector<std::string> work_dirs(argv + 3, argv + argc);
    Status done = install_appimage(bytes, argv[1], work_dirs);
    if (!done) {
        std::cerr << done.error().text << "\n";
        return 1;
    }
    return 0;
}
