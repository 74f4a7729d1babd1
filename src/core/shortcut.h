// Desktop-wide key combinations as values, and the one the program uses: Ctrl+Alt+Space, which
// brings the window forward and opens quick add.
#pragma once

#include <cstdint>
#include <vector>

namespace tavori {

enum Modifier : std::uint32_t { kShift = 1u << 0, kControl = 1u << 1, kAlt = 1u << 2, kSuper = 1u << 3 };

// Physical keys by their USB HID usage, so the numeric id does not depend on the keyboard layout.
enum class Key : std::uint32_t { space = 0x2c };

struct Shortcut {
    std::uint32_t modifiers = 0;  // Modifier bits
    Key key = Key::space;

    // The numeric identifier the shortcut service derives from modifiers and key.
    std::uint32_t id() const { return (modifiers << 16) | static_cast<std::uint32_t>(key); }
    bool operator==(const Shortcut& other) const {
        return modifiers == other.modifiers && key == other.key && id() == other.id();
    }
};

enum class ShortcutState { pressed, released };

// Shared by the handler installed at start-up and the registration made in the setup step.
inline constexpr Shortcut quick_add_shortcut{kControl | kAlt, Key::space};

// The handler's decision: only a press of exactly Ctrl+Alt+Space opens quick add.
inline bool opens_quick_add(const Shortcut& fired, ShortcutState state) {
    return fired == quick_add_shortcut && state == ShortcutState::pressed;
}

// The modifier masks to grab so that a combination also fires with Caps Lock or Num Lock on: the
// base mask with every subset of the two lock masks. A lock mask of 0 (not on this keyboard) adds
// no variant.
std::vector<unsigned> lock_variants(unsigned base, unsigned caps_lock_mask, unsigned num_lock_mask);

}  // namespace tavori
