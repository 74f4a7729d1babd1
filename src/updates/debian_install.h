// Installing a verified Debian package: dpkg -i with administrator rights, asked for in turn from
// pkexec, from sudo with a password that a dialog asks for, and from sudo on its own.
#pragma once

#include "release.h"
#include "result.h"

#include <string>
#include <vector>

namespace tavori {

// Writes the package into a private directory inside the first usable one of work_dirs and hands it
// to dpkg -i; the directory goes afterwards whatever the outcome. Blocks while the child processes
// (password dialogs, dpkg) run; no signature check (install_package runs that first).
Status install_deb(const Bytes& bytes, const std::vector<std::string>& work_dirs);

}  // namespace tavori
