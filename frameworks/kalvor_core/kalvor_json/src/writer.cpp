/*
 * Turns a tree of JSON values into text by recursive descent, appending every piece to one string.
 * The write overloads build a fresh string and return either the whole text or an error. The
 * write_to overloads append to the caller's string, and after a failure what was already written
 * stays there. One class template serves both value types. The first error met passes straight up
 * through all levels and ends the run.
 */
#include "kalvor_json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "kalvor_json/number.hpp"
#include "kalvor_json/utf8.hpp"

namespace kalvor_json {
namespace {

// Holds references to both the output and the options, so both must outlive it; the functions
// below use it only as a temporary.
template <class J>
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

  std::expected<void, WriteError> value(const J& v, std::size_t depth) {
    // The root has depth 0 and each container adds one, so a value at exactly kMaxWriteDepth is
    // still written. This bounds the recursion.
    if (depth > kMaxWriteDepth) return std::unexpected(WriteError{WriteErrorKind::TooDeep});
    switch (v.type()) {
      case nlohmann::json::value_t::null: out_ += "null"; return {};
      case nlohmann::json::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; return {};
      case nlohmann::json::value_t::number_unsigned: integer(v.template get<std::uint64_t>()); return {};
      case nlohmann::json::value_t::number_integer: integer(v.template get<std::int64_t>()); return {};
      case nlohmann::json::value_t::number_float: {
        const double d = v.template get<double>();
        // JSON has no spelling for NaN or infinity, so both become null and do not read back as
        // numbers.
        if (std::isfinite(d)) {
          append_shortest(out_, d);
        } else {
          out_ += "null";
        }
        return {};
      }
      case nlohmann::json::value_t::string: return write_string(out_, v.template get_ref<const std::string&>());
      case nlohmann::json::value_t::array: return array(v, depth);
      case nlohmann::json::value_t::object: return object(v, depth);
      case nlohmann::json::value_t::binary:
      case nlohmann::json::value_t::discarded: break;
    }
    return std::unexpected(WriteError{WriteErrorKind::UnsupportedValue});
  }

 private:
  template <class I>
  void integer(I i) {
    // The longest 64-bit texts, -9223372036854775808 and 18446744073709551615, take 20 characters,
    // so to_chars cannot run out of room. It writes no terminator, hence the append up to
    // result.ptr.
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, result.ptr);
  }

  void line_break(std::size_t depth) {
    if (options_.layout == Layout::Pretty) {
      out_ += '\n';
      out_.append(depth * 2, ' ');
    }
  }

  std::expected<void, WriteError> array(const J& v, std::size_t depth) {
    // Returning early keeps an empty array on one line, even in the Pretty layout.
    if (v.empty()) {
      out_ += "[]";
      return {};
    }
    out_ += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out_ += ',';
      first = false;
      line_break(depth + 1);
      if (auto r = value(element, depth + 1); !r) return r;
    }
    line_break(depth);
    out_ += ']';
    return {};
  }

  std::expected<void, WriteError> object(const J& v, std::size_t depth) {
    if (v.empty()) {
      out_ += "{}";
      return {};
    }
    using Member = std::pair<const std::string*, const J*>;
    // Sorting moves pairs of pointers, not keys and values. They point into v, which outlives this
    // vector and is not changed here.
    std::vector<Member> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      members.emplace_back(&it.key(), &it.value());
    }
    if (options_.key_order == KeyOrder::Sorted) {
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return *a.first < *b.first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_ += ',';
      first = false;
      line_break(depth + 1);
      // Keys take the same UTF-8 check and escaping as string values.
      if (auto r = write_string(out_, *key); !r) return r;
      out_ += options_.layout == Layout::Pretty ? ": " : ":";
      if (auto r = value(*member, depth + 1); !r) return r;
    }
    line_break(depth);
    out_ += '}';
    return {};
  }

  std::string& out_;
  const WriteOptions& options_;
};

template <class J>
std::expected<std::string, WriteError> write_value(const J& value, const WriteOptions& options) {
  std::string out;
  out.reserve(128);
  if (auto r = Writer<J>(out, options).value(value, 0); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace

std::string WriteError::display() const {
  switch (kind) {
    case WriteErrorKind::InvalidUtf8: return "string is not valid UTF-8";
    case WriteErrorKind::TooDeep: return "value is nested too deeply";
    case WriteErrorKind::UnsupportedValue: return "value has no JSON form";
  }
  return "value cannot be written";
}

std::expected<void, WriteError> write_string(std::string& out, std::string_view text) {
  // Checked before the opening quote, so a refused string adds nothing to the output.
  if (!is_valid_utf8(text)) return std::unexpected(WriteError{WriteErrorKind::InvalidUtf8});
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the bytes not yet copied. For a"b the quote at index 1 flushes "a" and sets run to 2;
  // the append after the loop adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and would wrongly count as
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return {};
}

std::expected<std::string, WriteError> write(const Json& value, const WriteOptions& options) {
  return write_value(value, options);
}

std::expected<std::string, WriteError> write(const OrderedJson& value, const WriteOptions& options) {
  return write_value(value, options);
}

std::expected<void, WriteError> write_to(std::string& out, const Json& value, const WriteOptions& options) {
  return Writer<Json>(out, options).value(value, 0);
}

std::expected<void, WriteError> write_to(std::string& out, const OrderedJson& value, const WriteOptions& options) {
  return Writer<OrderedJson>(out, options).value(value, 0);
}

}  // namespace kalvor_json
