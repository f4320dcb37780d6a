// X key symbols as the desktop virtual key codes of the keyboard routing table.
#pragma once

#include <gdk/gdkkeysyms.h>

#include <cstdint>

namespace zev_qel_helper {

// Translates GDK key symbols into the key codes that the routing rules are matched against, by
// table for letters and by switch for the named keys.
inline std::uint16_t key_code_for_keyval(unsigned keyval) {
  // Indexed by distance from the letter a: c is index 2 and gives 8.
  static constexpr std::uint16_t kLetters[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                 45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return kLetters[keyval - GDK_KEY_a];
  // Shift or Caps Lock changes the symbol but not the key, so C also gives 8.
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return kLetters[keyval - GDK_KEY_A];
  switch (keyval) {
    case GDK_KEY_space: return 49;
    case GDK_KEY_Escape: return 53;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return 36;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return 48;
    case GDK_KEY_BackSpace: return 51;
    case GDK_KEY_Delete: return 117;
    case GDK_KEY_Left: return 123;
    case GDK_KEY_Right: return 124;
    case GDK_KEY_Down: return 125;
    case GDK_KEY_Up: return 126;
    // Marks a key without a code here.
    default: return 0xFFFF;
  }
}

}  // namespace zev_qel_helper
