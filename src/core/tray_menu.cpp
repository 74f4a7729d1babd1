/*
 * Describes the tray menu as plain entries and turns a chosen entry's id back into an action, so
 * the ids in the entry list and in the lookup table must stay the same strings. Accelerators are
 * kept in the form shown to the user and converted to GTK's form on their own.
 */
#include "tray_menu.h"

#include "i18n.h"

#include <algorithm>
#include <cctype>

namespace tavori {

std::vector<TrayEntry> tray_menu_entries(bool login_enabled) {
    return {
        {TrayEntryKind::item, "open", _("Open Tavori"), "", false},
        {TrayEntryKind::item, "add", _("Quick add"), "Ctrl+Alt+Space", false},
        {TrayEntryKind::separator, "", "", "", false},
        {TrayEntryKind::check_item, "login", _("Open at login"), "", login_enabled},
        {TrayEntryKind::item, "check", _("Check for Updates\u2026"), "", false},
        {TrayEntryKind::separator, "", "", "", false},
        {TrayEntryKind::item, "quit", _("Quit Tavori"), "Ctrl+Q", false},
    };
}

// An id missing from the table ends as none, so a new menu entry needs a row here too. The two
// update ids come from update_finish_name rather than being spelled out again.
TrayAction tray_action(std::string_view id) {
    static constexpr struct {
        std::string_view id;
        TrayAction action;
    } table[] = {
        {"open", TrayAction::open},
        {"add", TrayAction::quick_add},
        {"login", TrayAction::toggle_login},
        {"check", TrayAction::check_for_updates},
        {"quit", TrayAction::quit},
        {update_finish_name(UpdateFinish::install), TrayAction::install_update},
        {update_finish_name(UpdateFinish::restart), TrayAction::restart_update},
    };
    for (const auto& entry : table)
        if (entry.id == id) return entry.action;
    return TrayAction::none;
}

TrayAction tray_action(UpdateFinish finish) {
    return finish == UpdateFinish::install ? TrayAction::install_update : TrayAction::restart_update;
}

// Takes one part off the front per round: "Ctrl+Q" first gives "<Control>" and leaves "Q", which
// as the last part is the key, so the result is "<Control>q". Modifier names must match in exact
// case.
std::optional<std::string> gtk_accelerator_name(std::string_view shown) {
    std::string out;
    while (!shown.empty()) {
        auto plus = shown.find('+');
        std::string_view part = shown.substr(0, plus);
        bool last = plus == std::string_view::npos;
        shown = last ? std::string_view{} : shown.substr(plus + 1);
        if (!last) {
            if (part == "Ctrl") out += "<Control>";
            else if (part == "Alt") out += "<Alt>";
            else if (part == "Shift") out += "<Shift>";
            else if (part == "Super") out += "<Super>";
            else return std::nullopt;
            if (shown.empty()) return std::nullopt;  // "Ctrl+" names no key
            continue;
        }
        // GTK's key names: lower-case letters and words ("q", "space").
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isalnum(c); }))
            return std::nullopt;
        for (unsigned char c : part) out += static_cast<char>(std::tolower(c));
    }
    // Only an empty input arrives here with nothing built, as the loop then never runs.
    if (out.empty()) return std::nullopt;
    return out;
}

TrayNotice cannot_update_notice(std::string_view running_version) {
    return {_("Tavori can't update itself"),
            fill(_("This copy (%s) wasn't installed from the AppImage or the .deb."), {running_version})};
}

}  // namespace tavori
