#include "actions.h"

#include "app_links.h"
#include "config.h"
#include "display_gtk.h"
#include "main_thread.h"
#include "window_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace tavori {

bool asks_for_quick_add(const std::vector<std::string>& argv) {
    return std::find(argv.begin(), argv.end(), kQuickAddFlag) != argv.end();
}

void request_quit() {
    post_to_main([] { gtk_main_quit(); });
}

void quick_add(std::uint32_t action_time, std::string activation_token) {
    post_to_main([action_time, activation_token = std::move(activation_token)] {
        if (!show_main_window(action_time, activation_token)) return;
        evaluate_in_main_page(kQuickAddScript);
    });
}

std::optional<std::string> link_to_open(const std::vector<std::string>& argv) {
    auto service = parse_service_url(config::service_url);
    if (!service) return std::nullopt;
    return link_in_arguments(argv, *service);
}

// A hand-off carries no time of the user's launch, so the X server's current time stands in for it
// (show_main_window). Which of the launcher's tokens serves depends on the display, which only the
// GUI thread may ask about.
void on_second_instance(const std::vector<std::string>& argv, const Activation& activation) {
    const bool quick = asks_for_quick_add(argv);
    auto link = link_to_open(argv);
    post_to_main([quick, activation, link = std::move(link)] {
        // The link's page first, so that the window comes forward showing it.
        if (link) open_in_main_window(*link);
        std::string token = token_for_display(activation, display_kind());
        if (quick)
            quick_add(0, std::move(token));
        else
            show_main_window(0, token);
    });
}

}  // namespace tavori
