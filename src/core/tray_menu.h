// The tray menu as data: its entries in order, what each id does, and the accelerator texts. The
// indicator glue (tray_appindicator) turns this into a GTK menu; nothing here touches GTK.
#pragma once

#include "update_finish.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

enum class TrayEntryKind { item, check_item, separator };

struct TrayEntry {
    TrayEntryKind kind = TrayEntryKind::item;
    std::string id;           // empty for separators
    std::string label;
    std::string accelerator;  // as shown beside the label, e.g. "Ctrl+Q"; empty for none
    bool checked = false;     // check items only
};

// The seven entries built at start-up, top to bottom. The "login" item is ticked when start at
// login is enabled.
std::vector<TrayEntry> tray_menu_entries(bool login_enabled);

// What choosing an entry does. Ids are compared exactly; an unknown id does nothing.
enum class TrayAction { open, quick_add, toggle_login, check_for_updates, quit, install_update, restart_update, none };
TrayAction tray_action(std::string_view id);

// The entry that finishes a ready update, put at the top of the menu once there is one: its id is
// update_finish_name(finish).
TrayAction tray_action(UpdateFinish finish);

// "Ctrl+Alt+Space" -> "<Control><Alt>space", the form GTK's accelerator parser reads. Nothing
// when a part is not a modifier or key this menu uses.
std::optional<std::string> gtk_accelerator_name(std::string_view shown);

// The notification that "Check for Updates…" sends on a copy that cannot update itself.
struct TrayNotice {
    std::string title;
    std::string body;
};
TrayNotice cannot_update_notice(std::string_view running_version);

}  // namespace tavori
