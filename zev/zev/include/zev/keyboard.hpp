// Keyboard routing between the page and the host for one web view.
//
// A `KeyboardRoutingConfig` names keys by name and modifiers; the web view is given the
// wrapper's table (`zev_qel::KeyboardRouting`, virtual key codes) once after it is built and
// whenever it is replaced. Nothing configures rules today, so every web view gets the empty
// config: all keys go to the page.
//
//     zev::KeyboardRoutingConfig routing;
//     routing.key_equivalent_rules.push_back({.key = zev::ZevKey::Q, .primary = true,
//                                             .route = zev::KeyRoute::Host});
//     builder.with_keyboard_routing(std::move(routing));
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zev_qel/keyboard_routing.hpp"

namespace zev {

// Page only, host only, host then page: the wrapper's one route type.
using zev_qel::KeyRoute;

enum class ZevKey : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Space, Escape, Return, Tab, Delete, ForwardDelete, ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
  Raw,  // the rule's `raw_code` names the key
};

// The virtual key code of a named key (Raw has none).
std::optional<std::uint16_t> key_code(ZevKey key) noexcept;

struct ZevKeyRule {
  ZevKey key = ZevKey::Raw;
  std::optional<std::uint16_t> raw_code;  // for ZevKey::Raw
  bool command = false;
  bool shift = false;
  bool control = false;
  bool option = false;
  bool primary = false;  // requires Command as well
  bool any_modifiers = false;
  KeyRoute route = KeyRoute::Page;
  bool deliver_as_key_down = false;  // key-equivalent rules only
};

struct KeyboardRoutingConfig {
  std::vector<ZevKeyRule> key_rules;
  std::vector<ZevKeyRule> key_equivalent_rules;
  KeyRoute key_equivalent_default_route = KeyRoute::Page;
  bool deliver_as_key_down = false;
  KeyRoute key_default_route = KeyRoute::Page;
};

// Rule by rule in order; primary becomes Command; a raw rule without a code is left out.
zev_qel::KeyboardRouting to_platform_routing(const KeyboardRoutingConfig& config);

}  // namespace zev
