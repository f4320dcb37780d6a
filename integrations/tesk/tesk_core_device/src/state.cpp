/*
 * Converts a device's state record to JSON text and back, and lets the plugin side save, restore
 * and query the device through small adapters. Writing produces one form; reading pulls tokens in
 * order and tries the current form first, then an older one. The value readers share a rule: the
 * caller has already taken a value's first token, and the callee consumes the rest of that value
 * and nothing beyond it. Restoring decodes the whole document before loading it into the device,
 * and tries to put a snapshot back if the device refuses the new state.
 */
#include "tesk_core_device/state.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "kalvor_json/reader.hpp"
#include "tesk_core_device/params.hpp"
#include "tesk_core_device/plugin_adapter.hpp"
#include "tesk_log/log.hpp"

namespace tesk_core_device {

using kalvor_json::PullReader;
using kalvor_json::Token;
using sync_device::DeviceStateRecord;

// ---------------------------------------------------------------------------------------
// Writing

namespace {

// Writes the key as a quoted JSON string. Quotes, backslashes and control bytes are escaped; bytes
// from 0x80 up go out unchanged, so a UTF-8 key stays UTF-8.
void append_key(std::string& out, std::string_view key) {
  out.push_back('"');
  for (const char ch : key) {
    // Where `char` is signed, a byte such as 0xC3 would be negative and pass the `< 0x20` test
    // below; the unsigned copy keeps it out of the escape branch.
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += fmt::format("\\u{:04x}", byte);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string encode_persistent_state(const DeviceStateRecord& record) {
  std::string out = fmt::format(R"({{"format_version":1,"device_state_version":{},"params":[)",
                                record.device_state_version);
  bool first = true;
  for (const auto& [id, value] : record.params) {
    if (!std::isfinite(value)) {
      // A document holding it could never be restored; the parameter keeps its default then.
      TESK_LOG_WARN(kStateLogTarget, "state.save: parameter {} is not a finite number and was left out", id);
      continue;
    }
    // `first` is cleared only when an entry is written, so a skipped leading parameter leaves no
    // stray comma.
    out += first ? "" : ",";
    first = false;
    // The bits of the double go out as an unsigned integer, so the value comes back exactly, with
    // no decimal rounding: 1.0 is written as 4607182418800017408.
    out += fmt::format(R"({{"param_id":{},"value_bits":{}}})", id, std::bit_cast<std::uint64_t>(value));
  }
  out += R"(],"custom_properties":{)";
  first = true;
  for (const auto& [key, bytes] : record.custom_properties) {
    out += first ? "" : ",";
    first = false;
    append_key(out, key);
    out += ":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      out += i == 0 ? "" : ",";
      out += fmt::format("{}", bytes[i]);
    }
    out += "]";
  }
  // Plain text, not a format string, so both braces are written: one closes `custom_properties`,
  // the other the document.
  out += "}}";
  return out;
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

template <class T>
using Read = std::expected<T, StateDecodeError>;

StateDecodeError decode_failure(std::string message) { return StateDecodeError{std::move(message)}; }

StateDecodeError from_read_error(const kalvor_json::ReadError& error) { return decode_failure(error.display()); }

Read<Token> next(PullReader& reader) {
  auto token = reader.next();
  if (!token) {
    return std::unexpected(from_read_error(token.error()));
  }
  return *token;
}

// An unsigned integer written without sign, fraction or exponent, within `max`.
Read<std::uint64_t> read_unsigned(PullReader& reader, Token token, std::uint64_t max, std::string_view what) {
  if (token != Token::Unsigned || reader.unsigned_value() > max) {
    return std::unexpected(decode_failure(fmt::format("`{}` must be an unsigned integer not above {}", what, max)));
  }
  return reader.unsigned_value();
}

// One record read as an object (members by name) or an array (members by position).
// `member` reads the value of field i, given its first token.
template <class MemberFn>
Read<void> read_record(PullReader& reader, Token first, std::span<const std::string_view> fields, std::size_t required,
                       std::string_view record, MemberFn&& member) {
  // One flag per field serves two checks: a repeated name in the object form and, at the end, the
  // missing required fields.
  std::vector<bool> seen(fields.size(), false);
  if (first == Token::ObjectStart) {
    for (;;) {
      auto token = next(reader);
      if (!token) return std::unexpected(token.error());
      if (*token == Token::ObjectEnd) break;
      const std::string name(reader.text());
      std::size_t index = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == name) index = i;
      }
      // A name not in `fields` leaves the index at the field count. Its value must still be
      // skipped whole, or the next token would be taken for a member name; unknown members are
      // thus tolerated.
      if (index == fields.size()) {
        if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(from_read_error(skipped.error()));
        continue;
      }
      if (seen[index]) {
        return std::unexpected(decode_failure(fmt::format("duplicate member `{}` in {}", name, record)));
      }
      seen[index] = true;
      auto value = next(reader);
      if (!value) return std::unexpected(value.error());
      // `member` has to consume a nested value through its closing bracket, since the loop expects
      // a name or the object's end next.
      if (auto read = member(index, *value); !read) return read;
    }
  } else if (first == Token::ArrayStart) {
    for (std::size_t index = 0;; ++index) {
      auto token = next(reader);
      if (!token) return std::unexpected(token.error());
      if (*token == Token::ArrayEnd) break;
      // Unlike an unknown name, a surplus element is an error, because its position matches no
      // field.
      if (index >= fields.size()) {
        return std::unexpected(decode_failure(fmt::format("too many elements in {}", record)));
      }
      seen[index] = true;
      if (auto read = member(index, *token); !read) return read;
    }
  } else {
    return std::unexpected(decode_failure(fmt::format("{} must be an object or an array", record)));
  }
  // Only the first `required` fields are mandatory, so optional ones have to stand last in
  // `fields`. This also catches an array that ends early: with three required, two elements report
  // the third as missing.
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) {
      return std::unexpected(decode_failure(fmt::format("missing member `{}` in {}", fields[i], record)));
    }
  }
  return {};
}

Read<std::vector<std::uint8_t>> read_bytes(PullReader& reader, Token first, std::string_view key) {
  if (first != Token::ArrayStart) {
    return std::unexpected(decode_failure(fmt::format("custom property `{}` must be an array of bytes", key)));
  }
  std::vector<std::uint8_t> bytes;
  for (;;) {
    auto token = next(reader);
    if (!token) return std::unexpected(token.error());
    if (*token == Token::ArrayEnd) break;
    auto byte = read_unsigned(reader, *token, 255, "custom property byte");
    if (!byte) return std::unexpected(byte.error());
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  return bytes;
}

Read<void> read_custom_properties(PullReader& reader, Token first, DeviceStateRecord& record) {
  if (first != Token::ObjectStart) {
    return std::unexpected(decode_failure("`custom_properties` must be an object"));
  }
  for (;;) {
    auto token = next(reader);
    if (!token) return std::unexpected(token.error());
    if (*token == Token::ObjectEnd) return {};
    // Copied before reading on, because the key is still needed after its byte array has been
    // consumed.
    std::string key(reader.text());
    auto value = next(reader);
    if (!value) return std::unexpected(value.error());
    auto bytes = read_bytes(reader, *value, key);
    if (!bytes) return std::unexpected(bytes.error());
    record.custom_properties[std::move(key)] = std::move(*bytes);  // a repeated key: the later one wins
  }
}

template <class ElementFn>
Read<void> read_array(PullReader& reader, Token first, std::string_view what, ElementFn&& element) {
  if (first != Token::ArrayStart) {
    return std::unexpected(decode_failure(fmt::format("`{}` must be an array", what)));
  }
  for (;;) {
    auto token = next(reader);
    if (!token) return std::unexpected(token.error());
    if (*token == Token::ArrayEnd) return {};
    if (auto read = element(*token); !read) return read;
  }
}

Read<void> expect_end(PullReader& reader) {
  auto token = next(reader);
  if (!token) return std::unexpected(token.error());
  if (*token != Token::End) return std::unexpected(decode_failure("trailing characters after the state document"));
  return {};
}

kalvor_json::ReadOptions state_read_options() {
  kalvor_json::ReadOptions options;
  // A number too large for a double becomes an infinity rather than a read error, so an older-form
  // `value` of 1e999 gets as far as `check_finite`, which names the parameter.
  options.number_overflow = kalvor_json::NumberOverflow::Infinity;
  return options;
}

// `format_version` is kept beside the record so that the caller can judge it after the parse has
// succeeded.
struct ParsedState {
  std::uint32_t format_version = 0;
  DeviceStateRecord record;
};

// The current form. A failure here lets the older form have its try.
Read<ParsedState> read_current(std::string_view text) {
  static constexpr std::string_view kFields[] = {"format_version", "device_state_version", "params",
                                                 "custom_properties"};
  static constexpr std::string_view kParamFields[] = {"param_id", "value_bits"};
  PullReader reader(text, state_read_options());
  auto first = next(reader);
  if (!first) return std::unexpected(first.error());
  ParsedState parsed;
  // With three required fields, only `custom_properties` may be absent, and then the record keeps
  // its initial properties. The case numbers below are positions in `kFields` and must change with
  // it.
  auto read = read_record(reader, *first, kFields, 3, "the state document", [&](std::size_t field, Token token) -> Read<void> {
    switch (field) {
      case 0: {
        auto v = read_unsigned(reader, token, UINT32_MAX, "format_version");
        if (!v) return std::unexpected(v.error());
        parsed.format_version = static_cast<std::uint32_t>(*v);
        return {};
      }
      case 1: {
        auto v = read_unsigned(reader, token, UINT32_MAX, "device_state_version");
        if (!v) return std::unexpected(v.error());
        parsed.record.device_state_version = static_cast<std::uint32_t>(*v);
        return {};
      }
      case 2:
        return read_array(reader, token, "params", [&](Token element) -> Read<void> {
          std::uint32_t id = 0;
          std::uint64_t bits = 0;
          auto param = read_record(reader, element, kParamFields, 2, "a parameter", [&](std::size_t f, Token t) -> Read<void> {
            // The id is limited to 32 bits, while `value_bits` may use all 64.
            auto v = read_unsigned(reader, t, f == 0 ? UINT32_MAX : UINT64_MAX, kParamFields[f]);
            if (!v) return std::unexpected(v.error());
            (f == 0 ? void(id = static_cast<std::uint32_t>(*v)) : void(bits = *v));
            return {};
          });
          if (!param) return param;
          // Any bit pattern is accepted here, NaN and infinity included; `check_finite` rejects
          // those once the parse is done.
          parsed.record.params[id] = std::bit_cast<double>(bits);  // a repeated id: the later one wins
          return {};
        });
      default:
        return read_custom_properties(reader, token, parsed.record);
    }
  });
  if (!read) return std::unexpected(read.error());
  if (auto end = expect_end(reader); !end) return std::unexpected(end.error());
  return parsed;
}

// The older form: {format_version, params: [{param_id, value}], custom_properties}.
Read<DeviceStateRecord> read_older(std::string_view text) {
  static constexpr std::string_view kFields[] = {"format_version", "params", "custom_properties"};
  static constexpr std::string_view kParamFields[] = {"param_id", "value"};
  PullReader reader(text, state_read_options());
  auto first = next(reader);
  if (!first) return std::unexpected(first.error());
  DeviceStateRecord record;
  auto read = read_record(reader, *first, kFields, 2, "the state document", [&](std::size_t field, Token token) -> Read<void> {
    switch (field) {
      case 0: {
        auto v = read_unsigned(reader, token, UINT32_MAX, "format_version");
        if (!v) return std::unexpected(v.error());
        // This form has no separate device version, so its `format_version` becomes the record's:
        // a 3 there gives a `device_state_version` of 3.
        record.device_state_version = static_cast<std::uint32_t>(*v);
        return {};
      }
      case 1:
        return read_array(reader, token, "params", [&](Token element) -> Read<void> {
          std::uint32_t id = 0;
          double value = 0.0;
          auto param = read_record(reader, element, kParamFields, 2, "a parameter", [&](std::size_t f, Token t) -> Read<void> {
            if (f == 0) {
              auto v = read_unsigned(reader, t, UINT32_MAX, "param_id");
              if (!v) return std::unexpected(v.error());
              id = static_cast<std::uint32_t>(*v);
              return {};
            }
            if (t != Token::Unsigned && t != Token::Signed && t != Token::Float) {
              return std::unexpected(decode_failure("a parameter `value` must be a number"));
            }
            // The reader's own conversion, which no locale changes (too large: the infinity of
            // its sign).
            value = reader.float_value();
            if (t == Token::Signed && value == 0.0) value = -0.0;  // "-0" keeps its sign
            return {};
          });
          if (!param) return param;
          record.params[id] = value;
          return {};
        });
      default:
        return read_custom_properties(reader, token, record);
    }
  });
  if (!read) return std::unexpected(read.error());
  if (auto end = expect_end(reader); !end) return std::unexpected(end.error());
  return record;
}

// Needed for both forms, since `value_bits` can spell infinity (9218868437227405312) and an older
// `value` can overflow to it.
Read<void> check_finite(const DeviceStateRecord& record) {
  for (const auto& [id, value] : record.params) {
    if (!std::isfinite(value)) {
      return std::unexpected(decode_failure(fmt::format("parameter {} holds a value that is not a finite number", id)));
    }
  }
  return {};
}

}  // namespace

// Tries the current form, then the older. A document with `format_version` 3 and one parameter of
// `param_id` 7 and `value` 0.25 fails the first for want of `value_bits`, and is then read as
// device state version 3 with parameter 7 at 0.25.
std::expected<DeviceStateRecord, StateDecodeError> decode_persistent_state(std::string_view bytes) {
  auto current = read_current(bytes);
  if (current) {
    // A document that parses as the current form but carries another version is refused here with
    // its own message; the older form is not tried.
    if (current->format_version != 1) {
      return std::unexpected(decode_failure(fmt::format("unsupported state format_version: {}", current->format_version)));
    }
    if (auto finite = check_finite(current->record); !finite) return std::unexpected(finite.error());
    return std::move(current->record);
  }
  auto older = read_older(bytes);
  if (!older) {
    // Both attempts can stop at the same fault, such as broken syntax at the start; the message is
    // then given once instead of twice.
    if (older.error().message == current.error().message) {
      return std::unexpected(current.error());
    }
    return std::unexpected(
        decode_failure(fmt::format("{}; as the older form: {}", current.error().message, older.error().message)));
  }
  if (auto finite = check_finite(*older); !finite) return std::unexpected(finite.error());
  return std::move(*older);
}

// ---------------------------------------------------------------------------------------
// The objects

kalvor_sync::PoisonableMutex<RenderModeData>::Guard RenderModeState::lock() {
  // The caller receives the held lock through the moved guard. A failed lock becomes an exception
  // here, so a caller that returns `expected`, such as `set_render_mode`, can also throw.
  auto guard = mutex_.lock();
  if (!guard) {
    throw std::runtime_error(guard.error().display());
  }
  return std::move(*guard);
}

// Saving goes through `owner`, loading through the locked `core`; restoring uses both.
PersistentStateAdapter::PersistentStateAdapter(std::shared_ptr<CoreDevice> core,
                                               std::shared_ptr<sync_device::OwnerInterface> owner)
    : core_(std::move(core)), owner_(std::move(owner)) {}

std::expected<tesk_clap_adapter::SavedState, PluginError> PersistentStateAdapter::save_state() {
  auto record = owner_->save_state();
  if (!record) {
    return std::unexpected(map_device_error(record.error()));
  }
  const std::string text = encode_persistent_state(*record);
  tesk_clap_adapter::SavedState saved;
  saved.bytes.assign(text.begin(), text.end());
  return saved;
}

std::expected<void, PluginError> PersistentStateAdapter::restore_state(std::vector<std::uint8_t> bytes) {
  // The view borrows `bytes`, which lives until the function returns. Decoding comes first, so a
  // refused document never reaches the device.
  auto record = decode_persistent_state(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!record) {
    TESK_LOG_WARN(kStateLogTarget, "state.restore: refused the state document: {}", record.error().message);
    return std::unexpected(PluginError::invalid_state());
  }
  // What to go back to when the device fails midway.
  auto snapshot = owner_->save_state();
  // A missing snapshot is not fatal: the load still goes ahead, only without a way back.
  if (!snapshot) {
    TESK_LOG_WARN(kStateLogTarget, "state.restore: could not take the state to fall back on: {}",
                  snapshot.error().display());
  }
  // The guard lives to the end of the function, so the load and a possible return to the snapshot
  // happen under one lock.
  auto device = core_->lock();
  auto loaded = (*device)->load_state(std::move(*record));
  if (!loaded) {
    if (snapshot) {
      if (auto back = (*device)->load_state(std::move(*snapshot)); !back) {
        TESK_LOG_ERROR(kStateLogTarget, "state.restore: could not return to the previous state: {}",
                       back.error().display());
      }
    }
    TESK_LOG_WARN(kStateLogTarget, "state.restore: the device refused the state: {}", loaded.error().display());
    // The caller gets the error of the first load, whether or not the snapshot could be put back.
    return std::unexpected(map_device_error(loaded.error()));
  }
  return {};
}

RenderAdapter::RenderAdapter(std::shared_ptr<RenderModeState> state,
                             std::shared_ptr<sync_device::RenderRequirement> requirement)
    : state_(std::move(state)), requirement_(std::move(requirement)) {}

bool RenderAdapter::has_hard_realtime_requirement() {
  return requirement_ ? requirement_->has_hard_realtime_requirement() : false;
}

std::expected<void, PluginError> RenderAdapter::set_render_mode(RenderMode mode) {
  auto data = state_->lock();
  // While locked, a request for `locked_mode` itself still passes; a different one is refused
  // before `current` changes. The guard covers both the check and the write.
  if (data->locked && data->locked_mode != mode) {
    return std::unexpected(PluginError::requires_inactive());
  }
  data->current = mode;
  return {};
}

// An endless tail is reported as the largest 32-bit value, UINT32_MAX, and the final return covers
// a kind outside the listed ones.
std::uint32_t TailAdapter::tail_frames() noexcept {
  const auto tail = realtime_->tail();
  switch (tail.kind) {
    case sync_device::TailLength::Kind::None:
      return 0;
    case sync_device::TailLength::Kind::Samples:
      return tail.samples;
    case sync_device::TailLength::Kind::Infinite:
      return UINT32_MAX;
  }
  return 0;
}

// Reads the sink's figure afresh on each call, without keeping a copy.
std::uint32_t LatencyAdapter::latency_frames() noexcept { return sink_->latency_samples.load(); }

}  // namespace tesk_core_device
