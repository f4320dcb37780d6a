/*
 * Picks where a key press goes by scanning one of two rule lists, chosen by key_equivalent, and
 * falling back to that list's default.
 */
#include "zev_qel/keyboard_routing.hpp"

namespace zev_qel {

RouteDecision route_key(const KeyboardRouting& routing, std::uint16_t key_code, KeyModifiers modifiers,
                        bool key_equivalent) noexcept {
  const auto& rules = key_equivalent ? routing.key_equivalent_rules : routing.key_rules;
  // The first match wins, so a rule with any_modifiers hides later rules for the same key code.
  for (const KeyRule& rule : rules) {
    if (rule.key_code != key_code) {
      continue;
    }
    if (rule.any_modifiers || (rule.shift == modifiers.shift && rule.control == modifiers.control &&
                               rule.option == modifiers.option && rule.command == modifiers.command)) {
      return RouteDecision{rule.route, rule.deliver_as_key_down};
    }
  }
  if (key_equivalent) {
    return RouteDecision{routing.key_equivalent_default_route, routing.key_equivalent_default_as_key_down};
  }
  // Plain keys have no configurable as-key-down default; it is always false.
  return RouteDecision{routing.key_default_route, false};
}

}  // namespace zev_qel
