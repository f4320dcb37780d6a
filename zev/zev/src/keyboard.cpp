/*
 * Translates the framework's keyboard rules into the form the web-view wrapper takes. Named keys
 * are looked up in a table and raw keys bring their own code; the routing defaults pass through
 * unchanged.
 */
#include "zev/keyboard.hpp"

#include <array>

namespace zev {

namespace {
// Virtual key codes of the named keys, in declaration order.
constexpr std::array<std::uint16_t, 36> kKeyCodes = {
    0,  11, 8,  2,  14, 3,  5,  4,   34,  38,  40,  37,  46,  45,  31,  35,  12,  15,
    1,  17, 32, 9,  13, 7,  16, 6,   49,  53,  36,  48,  51,  117, 123, 124, 126, 125,
};
}  // namespace

// The enum value is the table index, so value 3 yields code 2, and reordering either side changes
// the mapping. Values past the 36 entries give nullopt.
std::optional<std::uint16_t> key_code(ZevKey key) noexcept {
  auto index = static_cast<std::size_t>(key);
  if (index >= kKeyCodes.size()) {
    return std::nullopt;
  }
  return kKeyCodes[index];
}

namespace {
std::vector<zev_qel::KeyRule> convert(const std::vector<ZevKeyRule>& rules, bool key_equivalents) {
  std::vector<zev_qel::KeyRule> out;
  out.reserve(rules.size());
  for (const auto& rule : rules) {
    auto code = rule.key == ZevKey::Raw ? rule.raw_code : key_code(rule.key);
    // A rule without a code is left out, so the result can be shorter than the input; the
    // remaining rules keep their order.
    if (!code) {
      continue;
    }
    // `command` and `primary` set the same flag. `deliver_as_key_down` survives only for key
    // equivalents; in the plain key rules it is forced to false.
    out.push_back(zev_qel::KeyRule{
        .key_code = *code,
        .shift = rule.shift,
        .control = rule.control,
        .option = rule.option,
        .command = rule.command || rule.primary,
        .any_modifiers = rule.any_modifiers,
        .route = rule.route,
        .deliver_as_key_down = key_equivalents && rule.deliver_as_key_down,
    });
  }
  return out;
}
}  // namespace

zev_qel::KeyboardRouting to_platform_routing(const KeyboardRoutingConfig& config) {
  return zev_qel::KeyboardRouting{
      .key_rules = convert(config.key_rules, false),
      .key_equivalent_rules = convert(config.key_equivalent_rules, true),
      .key_equivalent_default_route = config.key_equivalent_default_route,
      .key_equivalent_default_as_key_down = config.deliver_as_key_down,
      .key_default_route = config.key_default_route,
  };
}

}  // namespace zev
