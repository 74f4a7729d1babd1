// Starting the program again: the update restart. The program file and the arguments are the ones
// recorded when this process started, byte for byte, so that an AppImage that has since been replaced
// in place, or a program file that the package manager has replaced, starts as the new version.
#pragma once

#include "external_links.h"
#include "result.h"

#include <optional>

#include <string>
#include <vector>

namespace tavori {

struct Launch {
    std::string program;            // the AppImage this process runs from (appimage), else the running executable file
    std::vector<std::string> args;  // the command line without the program path
    std::optional<std::string> appimage;  // the AppImage file this process runs from (running_appimage)
};

// Main thread, first thing in the process.
void record_launch(int argc, char** argv);
const Launch& recorded_launch();

// The program file a restart starts: the AppImage this process runs from, when there is one, else
// the executable. Never an APPIMAGE that running_appimage did not vouch for: a copy that inherited
// another program's APPIMAGE starts itself again, not that program.
std::string launch_program(const std::optional<std::string>& running_appimage, const std::string& executable);

// The AppImage file that this process runs from, or nothing. APPIMAGE is believed when APPDIR,
// where the runtime put the AppImage's contents, holds the running executable, or when it names the
// running executable itself (the program file is the AppImage). A copy marked as an AppImage that
// was started without APPIMAGE runs from its own program file. Any other APPIMAGE (inherited from
// another program's AppImage, or set for an extracted copy) names a file that is not this program:
// nothing then, and such a copy never replaces that file.
std::optional<std::string> running_appimage(const std::optional<std::string>& appimage,
                                            const std::optional<std::string>& appdir, const std::string& executable,
                                            bool marked_appimage);

// APPIMAGE as the environment has it, but only when it names the AppImage this process runs from
// (recorded_launch's appimage): what a copy writes into the user's app menu or login items must start
// this copy, never a program whose APPIMAGE it merely inherited. Nothing when it is unset or foreign.
std::optional<std::string> own_appimage_variable();

// Starts the recorded program with the recorded arguments in the given environment, without waiting
// for it. The error is the operating system's text.
Status start_again(const Launch& launch, const Environment& environment);

}  // namespace tavori
