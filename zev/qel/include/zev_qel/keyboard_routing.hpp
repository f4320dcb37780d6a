// Where the keys pressed in the editor go: to the page, to the host's window, or to both.
//
// A table of rules per web view. Key codes are the desktop virtual key codes that the
// framework's key names map to (A 0, S 1, ... Escape 53, Return 36; see `key_code_for_name`
// of the framework); on Linux the helper maps X key symbols to the same codes. The primary
// modifier (`command`) is Control on Linux; `control` is the Super key, `option` is Alt.
// A key pressed with the primary modifier is a "key equivalent" and is looked up in
// `key_equivalent_rules`; every other key in `key_rules`.
//
//     zev_qel::KeyboardRouting routing;
//     routing.key_rules.push_back({.key_code = 53, .any_modifiers = true, .route = zev_qel::KeyRoute::Host});
//     web_view.set_keyboard_routing(std::move(routing));   // Escape now reaches the host
#pragma once

#include <cstdint>
#include <vector>

namespace zev_qel {

enum class KeyRoute : std::uint8_t { Page = 0, Host = 1, HostThenPage = 2 };

struct KeyRule {
  std::uint16_t key_code = 0;
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
  bool any_modifiers = false;
  KeyRoute route = KeyRoute::Page;
  bool deliver_as_key_down = false;
  friend bool operator==(const KeyRule&, const KeyRule&) = default;
};

struct KeyboardRouting {
  std::vector<KeyRule> key_rules;
  std::vector<KeyRule> key_equivalent_rules;
  KeyRoute key_equivalent_default_route = KeyRoute::Page;
  bool key_equivalent_default_as_key_down = false;
  KeyRoute key_default_route = KeyRoute::Page;
  friend bool operator==(const KeyboardRouting&, const KeyboardRouting&) = default;
};

struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
};

struct RouteDecision {
  KeyRoute route = KeyRoute::Page;
  bool deliver_as_key_down = false;
};

// The first matching rule's route, else the table's default for the list.
RouteDecision route_key(const KeyboardRouting& routing, std::uint16_t key_code, KeyModifiers modifiers,
                        bool key_equivalent) noexcept;

}  // namespace zev_qel
