// The proof that a user asked for a window, as the place where they asked hands it over: a launcher
// puts it into the launched program's environment, the running copy receives it with a later
// launch's arguments, a portal or a tray host sends it with the event. A Wayland compositor focuses
// a window only with such a token (xdg_activation_v1); under X11 a startup id ends the launcher's
// startup notification and carries the time of the user's action.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

enum class DisplayKind { x11, wayland, other };

// The launcher's variables. Launchers on Wayland set the first (GLib's set both, to one value),
// launchers on X11 the second.
inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";
inline constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

// The same two under the names that an application's platform data gives them on the bus.
inline constexpr std::string_view kActivationTokenKey = "activation-token";
inline constexpr std::string_view kStartupIdKey = "desktop-startup-id";

// What a launch brought; an empty text is none.
struct Activation {
    std::string activation_token;
    std::string desktop_startup_id;

    bool empty() const { return activation_token.empty() && desktop_startup_id.empty(); }
};

// A token is a short printable name: the compositors and launchers make them of some dozens of
// ASCII letters, digits and punctuation. One over kMaxActivationTokenBytes, or with any byte outside
// printable ASCII, did not come from them, and handed on it could do harm: a Wayland message holds
// at most 4 KiB, and a token that does not fit ends the program's connection to the compositor.
inline constexpr std::size_t kMaxActivationTokenBytes = 1024;

// The token as it came, or empty (none) when it cannot be a token. Every token from outside (the
// launcher's environment, a second launch's platform data, the tray host, the notification server,
// the shortcut portal) passes here before anything is done with it.
std::string usable_activation_token(std::string_view token);

// From the values of the two variables (nullopt: unset).
Activation launch_activation(const std::optional<std::string>& activation_token,
                             const std::optional<std::string>& desktop_startup_id);

// The one of the two that a window on this kind of display can use, empty for none. Wayland takes
// the activation token, or else the startup id, which is what a launcher that knows only the older
// variable puts its token in. X11 takes only the startup id: an activation token means nothing to
// an X server.
std::string token_for_display(const Activation& activation, DisplayKind display);

}  // namespace tavori
