/*
 * Launch values pass one filter that turns a bad token into an empty one, and the display kind
 * then decides which survivor is used.
 */
#include "activation.h"

namespace tavori {

std::string usable_activation_token(std::string_view token) {
    if (token.size() > kMaxActivationTokenBytes) return {};
    // Bytes from 0x80 up fail either way: negative where char is signed, above 0x7e where it is
    // not.
    for (char c : token)
        if (c < 0x20 || c > 0x7e) return {};
    return std::string(token);
}

Activation launch_activation(const std::optional<std::string>& activation_token,
                             const std::optional<std::string>& desktop_startup_id) {
    return Activation{usable_activation_token(activation_token.value_or("")),
                      usable_activation_token(desktop_startup_id.value_or(""))};
}

std::string token_for_display(const Activation& activation, DisplayKind display) {
    switch (display) {
        case DisplayKind::wayland:
            // A refused token is empty too: after a 1025-byte activation token, the startup id is
            // used.
            return activation.activation_token.empty() ? activation.desktop_startup_id : activation.activation_token;
        case DisplayKind::x11: return activation.desktop_startup_id;
        case DisplayKind::other: break;
    }
    return {};
}

}  // namespace tavori
