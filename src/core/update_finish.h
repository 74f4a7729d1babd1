// How a ready update is finished. One name for each way, shared by the tray entry that finishes it,
// the page's update status (its "finish") and the update manager that makes the update ready.
#pragma once

#include <string_view>

namespace tavori {

enum class UpdateFinish {
    install,  // the .deb's: the package waits for "Install Update…", which asks for a password
    restart,  // the AppImage's: the new file is in place, "Restart to Update" starts it
};

// "install", "restart": the page's "finish" and the tray entry's id.
constexpr std::string_view update_finish_name(UpdateFinish finish) {
    return finish == UpdateFinish::install ? "install" : "restart";
}

}  // namespace tavori
