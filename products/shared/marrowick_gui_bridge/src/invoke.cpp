/*
 * Turns the text of one browser message into an Invoke, and reads a channel number out of a
 * command's arguments. parse_invoke takes an array in the order id, command, args or an object
 * with those member names, and both shapes end in invoke_from, which checks the types. An object's
 * text is read a second time for repeated members, because the parsed document keeps only the last
 * of them. Failures come back as text, never as a partly filled Invoke.
 */
#include <array>

#include <fmt/format.h>

#include "json_kind.hpp"
#include "marrowick_gui_bridge/browser.hpp"

namespace marrowick_gui_bridge {

using kalvor_json::Json;

namespace {

// The top-level member names of an object text given more than once among the three.
std::optional<std::string> duplicate_invoke_member(std::string_view text) {
  // Only top-level keys are compared, since skip_value jumps over nested values: in
  // {"id":1,"args":{"id":2},"id":3} the third top-level key is the one reported. Text that cannot
  // be read also gives nullopt, so the caller parses it first.
  kalvor_json::PullReader reader(text);
  auto token = reader.next();
  if (!token || *token != kalvor_json::Token::ObjectStart) {
    return std::nullopt;
  }
  std::array<bool, 3> seen{};
  constexpr std::array<std::string_view, 3> names{"id", "command", "args"};
  while (true) {
    token = reader.next();
    if (!token || *token != kalvor_json::Token::Key) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (reader.text() == names[i]) {
        if (seen[i]) {
          return std::string(names[i]);
        }
        seen[i] = true;
      }
    }
    if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
}

std::expected<Invoke, std::string> invoke_from(const Json& id, const Json& command, Json args) {
  // The kind is tested before the number is fetched. 4294967295 passes, 4294967296 and -1 are
  // refused, so the later cast to 32 bits loses nothing.
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() > 0xFFFFFFFFull) {
    return std::unexpected(fmt::format("invalid value: {}, expected u32", json_kind(id)));
  }
  if (!command.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind(command)));
  }
  return Invoke{static_cast<std::uint32_t>(id.get<std::uint64_t>()), command.get<std::string>(), std::move(args)};
}


}  // namespace

std::expected<Invoke, std::string> parse_invoke(std::string_view text) {
  kalvor_json::ReadOptions options;
  options.max_bytes = kMaxIncomingMessageBytes;
  options.duplicate_keys = kalvor_json::DuplicateKeys::LastWins;
  auto document = kalvor_json::read(text, options);
  if (!document) {
    return std::unexpected(document.error().display());
  }
  if (document->is_array()) {
    if (document->size() < 2) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Invoke with 3 elements", document->size()));
    }
    if (document->size() > 3) {
      return std::unexpected(fmt::format("trailing elements: invalid length {}, expected 3", document->size()));
    }
    // Two elements are enough: [7,"open"] gives null arguments, just as an object without "args"
    // does.
    return invoke_from((*document)[0], (*document)[1],
                       document->size() == 3 ? std::move((*document)[2]) : Json(nullptr));
  }
  if (!document->is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct Invoke", json_kind(*document)));
  }
  // Repeats are reported before missing members. Members with other names are ignored, even when
  // repeated.
  if (auto duplicate = duplicate_invoke_member(text)) {
    return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  }
  for (const char* member : {"id", "command"}) {
    if (!document->contains(member)) {
      return std::unexpected(fmt::format("missing field `{}`", member));
    }
  }
  // The arguments are moved out: a copy of a large value would cost the GUI thread as much again.
  const auto args = document->find("args");
  return invoke_from(document->at("id"), document->at("command"),
                     args == document->end() ? Json(nullptr) : std::move(*args));
}

std::expected<std::uint32_t, std::string> get_channel_argument(const Json& args) {
  if (!args.is_object() || !args.contains("channel")) {
    return std::unexpected(std::string("Missing argument 'channel'"));
  }
  const Json& channel = args.at("channel");
  if (!channel.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind(channel)));
  }
  constexpr std::string_view prefix = "__CHANNEL__:";
  std::string_view text = channel.get_ref<const std::string&>();
  if (!text.starts_with(prefix)) {
    return std::unexpected(std::string("Invalid channel token"));
  }
  text.remove_prefix(prefix.size());
  // One plus sign is allowed, so "__CHANNEL__:+12" gives 12, while "++12" fails on the second
  // plus.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::unexpected(std::string("cannot parse integer from empty string"));
  }
  std::uint64_t value = 0;
  // All characters are checked before any is converted, so "99999999999x" is reported as an
  // invalid digit and not as too large.
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::unexpected(std::string("invalid digit found in string"));
    }
  }
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow however long the text is.
    if (value > 0xFFFFFFFFull) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace marrowick_gui_bridge
