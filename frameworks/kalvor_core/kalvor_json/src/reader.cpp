/*
 * Splits JSON text into tokens with a small state machine and builds a tree from them. next()
 * skips white space, uses expect_ to decide what may stand at pos_, and passes values, keys and
 * closers to the helper methods, which advance pos_. stack_ holds the closer of each open
 * container, so after_value can tell whether a comma or closer must follow or the document is
 * complete. fail() stores an error that next() then repeats. read() drives a PullReader and adds
 * the duplicate-key check.
 */
#include "kalvor_json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "kalvor_json/utf8.hpp"

namespace kalvor_json {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit, which hex4 uses to refuse the escape.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs a code point that is no surrogate and not above U+10FFFF; string_token makes sure of that
// before calling. The lead byte takes the top bits and each later byte six more, so U+20AC becomes
// E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a decimal number whose conversion was out of range is too large (rather than
// too small) for a double: the decimal exponent of its first significant digit decides.
bool overflows(std::string_view text) noexcept {
  std::size_t i = text[0] == '-' ? 1 : 0;
  long long position = 0;  // decimal exponent of the current digit, relative to the point
  long long first = 0;
  bool found = false;
  long long integer_digits = 0;
  for (std::size_t j = i; j < text.size() && is_digit(text[j]); ++j) ++integer_digits;
  // The first digit's exponent is one less than the count of digits before the point. In 123.4 it
  // is 2; in 0.001 it is 0, and the 1 is found at -3.
  position = integer_digits - 1;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') continue;
    if (!found && text[i] != '0') {
      first = position;
      found = true;
    }
    --position;
  }
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    for (; i < text.size(); ++i) {
      // The cap keeps a very long exponent from overflowing. number_token has already checked that
      // only digits are left here.
      exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  // Asked only after a failed conversion, so the sum is far from zero: 0.001e400 gives -3 + 400
  // and is too large, 1e-400 gives -400 and is too small.
  return found && first + exponent > 0;
}

}  // namespace

std::string ReadError::message() const {
  switch (kind) {
    case ReadErrorKind::TooLarge: return "input exceeds the size limit";
    case ReadErrorKind::TooDeep: return "nesting exceeds the depth limit";
    case ReadErrorKind::UnexpectedEnd: return "unexpected end of input";
    case ReadErrorKind::UnexpectedCharacter: return "unexpected character";
    case ReadErrorKind::TrailingComma: return "trailing comma";
    case ReadErrorKind::KeyMustBeString: return "key must be a string";
    case ReadErrorKind::ExpectedColon: return "expected `:`";
    case ReadErrorKind::TrailingCharacters: return "trailing characters";
    case ReadErrorKind::DuplicateKey: return "duplicate key `" + detail + "`";
    case ReadErrorKind::InvalidNumber: return "invalid number";
    case ReadErrorKind::NumberOutOfRange: return "number out of range";
    case ReadErrorKind::InvalidEscape: return "invalid escape";
    case ReadErrorKind::LoneSurrogate: return "lone surrogate in hex escape";
    case ReadErrorKind::ControlCharacterInString: return "control character in string";
    case ReadErrorKind::InvalidUtf8: return "invalid UTF-8";
  }
  // Reached only when kind holds a value outside the enumeration.
  return "invalid JSON";
}

std::string ReadError::display() const {
  return message() + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Keeps a view of the text, so the caller must keep the text alive as long as the reader. A
// constructor cannot return an error, so an oversized input is stored as a failure and the first
// next() reports it.
PullReader::PullReader(std::string_view text, const ReadOptions& options) : input_(text), options_(options) {
  if (input_.size() > options_.max_bytes) {
    (void)fail(ReadErrorKind::TooLarge, options_.max_bytes);
  }
}

ReadError PullReader::error_at_token(ReadErrorKind kind, std::string detail) const {
  ReadError error{kind, token_offset_, 1, 1, std::move(detail)};
  const std::string_view before = input_.substr(0, std::min(token_offset_, input_.size()));
  const auto newline = before.rfind('\n');
  error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  error.column = 1 + (newline == std::string_view::npos ? before.size() : before.size() - newline - 1);
  return error;
}

// token_offset_ must be set first, because error_at_token takes the position from it. Once failed_
// is set, next() no longer looks at pos_ or expect_, so helpers may fail halfway through a token
// without restoring them.
std::expected<Token, ReadError> PullReader::fail(ReadErrorKind kind, std::size_t offset, std::string detail) {
  token_offset_ = offset;
  error_ = error_at_token(kind, std::move(detail));
  failed_ = true;
  return std::unexpected(error_);
}

void PullReader::skip_white_space() noexcept {
  while (pos_ < input_.size()) {
    const char c = input_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return;
    }
    ++pos_;
  }
}

// close() must pop before calling this, since an empty stack_ is what marks the outermost value as
// complete.
void PullReader::after_value() { expect_ = stack_.empty() ? Expect::Done : Expect::CommaOrEnd; }

// Colons and commas are consumed inside the loop and never reported. A missing colon therefore
// surfaces on the call after the Key, not together with it.
std::expected<Token, ReadError> PullReader::next() {
  if (failed_) {
    return std::unexpected(error_);
  }
  for (;;) {
    skip_white_space();
    token_offset_ = pos_;
    // Tested before the end-of-input check, because running out of text is success in this state
    // and an error in the others. Calling again after End gives End again.
    if (expect_ == Expect::Done) {
      if (pos_ < input_.size()) {
        return fail(ReadErrorKind::TrailingCharacters, pos_);
      }
      return Token::End;
    }
    if (pos_ >= input_.size()) {
      return fail(ReadErrorKind::UnexpectedEnd, pos_);
    }
    const char c = input_[pos_];
    switch (expect_) {
      case Expect::Value:
        return value_token();
      case Expect::FirstValueOrEnd:
        return c == ']' ? close() : value_token();
      case Expect::FirstKeyOrEnd:
      case Expect::Key:
        if (c == '"') {
          auto token = string_token(Token::Key);
          if (token) expect_ = Expect::Colon;
          return token;
        }
        if (c == '}' && expect_ == Expect::FirstKeyOrEnd) return close();
        // Expect::Key is entered only after a comma, so a closing brace here is the one in
        // {"a":1,}.
        return fail(c == '}' ? ReadErrorKind::TrailingComma : ReadErrorKind::KeyMustBeString, pos_);
      case Expect::Colon:
        if (c != ':') return fail(ReadErrorKind::ExpectedColon, pos_);
        ++pos_;
        expect_ = Expect::Value;
        continue;
      case Expect::CommaOrEnd:
        // Only the closer of the innermost container matches, so [1} fails as an unexpected
        // character.
        if (c == stack_.back()) return close();
        if (c != ',') return fail(ReadErrorKind::UnexpectedCharacter, pos_);
        ++pos_;
        if (stack_.back() == '}') {
          expect_ = Expect::Key;
          continue;
        }
        // Expect::Value would report the bracket in [1,] as an unexpected character, so arrays
        // look ahead here to name the trailing comma. Objects get the same error from Expect::Key.
        skip_white_space();
        if (pos_ < input_.size() && input_[pos_] == ']') return fail(ReadErrorKind::TrailingComma, pos_);
        expect_ = Expect::Value;
        continue;
      case Expect::Done:
        break;
    }
  }
}

std::expected<Token, ReadError> PullReader::value_token() {
  switch (input_[pos_]) {
    case '{': return open(Token::ObjectStart, '}');
    case '[': return open(Token::ArrayStart, ']');
    case '"': {
      auto token = string_token(Token::String);
      // Done here and not in string_token, because keys share that method and must be followed by
      // a colon.
      if (token) after_value();
      return token;
    }
    case 't': return literal_token("true", Token::True);
    case 'f': return literal_token("false", Token::False);
    case 'n': return literal_token("null", Token::Null);
    default:
      if (input_[pos_] == '-' || is_digit(input_[pos_])) return number_token();
      return fail(ReadErrorKind::UnexpectedCharacter, pos_);
  }
}

std::expected<Token, ReadError> PullReader::open(Token kind, char closer) {
  // Tested before the push, so max_depth containers may be open at once. With a limit of 2, [[]]
  // is read and [[[ fails at offset 2.
  if (stack_.size() >= options_.max_depth) {
    return fail(ReadErrorKind::TooDeep, pos_);
  }
  stack_.push_back(closer);
  ++pos_;
  expect_ = kind == Token::ObjectStart ? Expect::FirstKeyOrEnd : Expect::FirstValueOrEnd;
  return kind;
}

// Needs a non-empty stack_ whose top matches the character at pos_; next() calls it only in states
// where that holds.
std::expected<Token, ReadError> PullReader::close() {
  const char closer = stack_.back();
  stack_.pop_back();
  ++pos_;
  after_value();
  return closer == '}' ? Token::ObjectEnd : Token::ArrayEnd;
}

// Reports the first byte that differs: "nulx" fails at the x, while "nul" at the end of the input
// is an unexpected end. What follows the word is left to the next call, so "truex" yields True
// first and then an error.
std::expected<Token, ReadError> PullReader::literal_token(std::string_view word, Token kind) {
  const std::string_view rest = input_.substr(pos_, word.size());
  if (rest != word) {
    std::size_t matched = 0;
    while (matched < rest.size() && rest[matched] == word[matched]) ++matched;
    return fail(matched == rest.size() ? ReadErrorKind::UnexpectedEnd : ReadErrorKind::UnexpectedCharacter,
                pos_ + matched);
  }
  pos_ += word.size();
  after_value();
  return kind;
}

// Starts at the opening quote and decodes into buffer_, which the next string or key overwrites.
// That is why text() must be copied to outlive next().
std::expected<Token, ReadError> PullReader::string_token(Token kind) {
  ++pos_;
  buffer_.clear();
  for (;;) {
    // Plain ASCII is copied in runs; the inner loop stops only at a byte that needs a decision.
    const std::size_t run_start = pos_;
    while (pos_ < input_.size()) {
      const auto b = static_cast<unsigned char>(input_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++pos_;
    }
    buffer_.append(input_.data() + run_start, pos_ - run_start);
    if (pos_ >= input_.size()) {
      return fail(ReadErrorKind::UnexpectedEnd, pos_);
    }
    const auto b = static_cast<unsigned char>(input_[pos_]);
    if (b == '"') {
      ++pos_;
      text_ = buffer_;
      return kind;
    }
    if (b < 0x20) {
      return fail(ReadErrorKind::ControlCharacterInString, pos_);
    }
    if (b >= 0x80) {
      // The whole sequence is checked and copied at once, so a continuation byte is never examined
      // on its own.
      const std::size_t length = utf8_sequence_length(input_.substr(pos_));
      if (length == 0) return fail(ReadErrorKind::InvalidUtf8, pos_);
      buffer_.append(input_.data() + pos_, length);
      pos_ += length;
      continue;
    }
    // An escape.
    const std::size_t escape = pos_;
    if (pos_ + 1 >= input_.size()) return fail(ReadErrorKind::UnexpectedEnd, input_.size());
    const char e = input_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': buffer_ += '"'; continue;
      case '\\': buffer_ += '\\'; continue;
      case '/': buffer_ += '/'; continue;
      case 'b': buffer_ += '\b'; continue;
      case 'f': buffer_ += '\f'; continue;
      case 'n': buffer_ += '\n'; continue;
      case 'r': buffer_ += '\r'; continue;
      case 't': buffer_ += '\t'; continue;
      case 'u': break;
      default: return fail(ReadErrorKind::InvalidEscape, escape);
    }
    // Returns the value of four hex digits, or -1 when one is not a hex digit or the input ends
    // too early. It does not move pos_.
    auto hex4 = [&](std::size_t at) -> int {
      if (at + 4 > input_.size()) return -1;
      int value = 0;
      for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_value(input_[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
      }
      return value;
    };
    const int unit = hex4(pos_);
    if (unit < 0) return fail(ReadErrorKind::InvalidEscape, escape);
    pos_ += 4;
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    // A low half is valid only when the branch below consumes it right after a high half.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(ReadErrorKind::LoneSurrogate, escape);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const bool has_escape = pos_ + 1 < input_.size() && input_[pos_] == '\\' && input_[pos_ + 1] == 'u';
      const int low = has_escape ? hex4(pos_ + 2) : -1;
      // A missing or malformed second escape leaves low at -1, which fails this range test too.
      if (low < 0xDC00 || low > 0xDFFF) return fail(ReadErrorKind::LoneSurrogate, escape);
      pos_ += 6;
      // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600 in hex.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
    }
    append_utf8(buffer_, cp);
  }
}

// Checks the JSON grammar by hand before converting, because from_chars takes forms that JSON
// forbids, such as leading zeros. It stops at the first character that cannot continue the number
// and leaves that one to the next call.
std::expected<Token, ReadError> PullReader::number_token() {
  const std::size_t start = pos_;
  const bool negative = input_[pos_] == '-';
  if (negative) ++pos_;
  auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < input_.size() && is_digit(input_[pos_])) ++pos_;
    return pos_ - from;
  };
  if (pos_ >= input_.size()) return fail(ReadErrorKind::UnexpectedEnd, pos_);
  if (input_[pos_] == '0') {
    ++pos_;
    if (pos_ < input_.size() && is_digit(input_[pos_])) return fail(ReadErrorKind::InvalidNumber, start);
  } else if (digits() == 0) {
    return fail(ReadErrorKind::InvalidNumber, start);
  }
  bool integer = true;
  if (pos_ < input_.size() && input_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (digits() == 0) return fail(ReadErrorKind::InvalidNumber, start);
  }
  if (pos_ < input_.size() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
    if (digits() == 0) return fail(ReadErrorKind::InvalidNumber, start);
  }
  // A view into the input, not into buffer_, so it shows the number exactly as written.
  text_ = input_.substr(start, pos_ - start);
  const char* first = text_.data();
  const char* last = text_.data() + text_.size();
  after_value();
  if (integer) {
    if (negative) {
      // An integer that does not fit 64 bits falls through to the double conversion:
      // 18446744073709551615 is Unsigned, and one more is Float. Only the member for the returned
      // token kind and float_ are updated; the other integer keeps an older value.
      if (std::from_chars(first, last, signed_).ec == std::errc{}) {
        float_ = static_cast<double>(signed_);
        return Token::Signed;
      }
    } else if (std::from_chars(first, last, unsigned_).ec == std::errc{}) {
      float_ = static_cast<double>(unsigned_);
      return Token::Unsigned;
    }
  }
  const auto result = std::from_chars(first, last, float_);
  // from_chars leaves float_ unchanged when the result is out of range, so a value must be set
  // here. Numbers too small become a zero with their sign, whatever the overflow option says.
  if (result.ec == std::errc::result_out_of_range) {
    if (!overflows(text_)) {
      float_ = negative ? -0.0 : 0.0;
    } else if (options_.number_overflow == NumberOverflow::Infinity) {
      float_ = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      return fail(ReadErrorKind::NumberOutOfRange, start);
    }
  } else if (result.ec != std::errc{} || result.ptr != last) {
    return fail(ReadErrorKind::InvalidNumber, start);
  }
  return Token::Float;
}

// A scalar is finished after one token. Grammar and limits are still checked inside a skipped
// container, but repeated keys there go unnoticed.
std::expected<void, ReadError> PullReader::skip_value() {
  auto token = next();
  if (!token) return std::unexpected(token.error());
  if (*token != Token::ObjectStart && *token != Token::ArrayStart) return {};
  // The depth outside the container just opened. For [1,{}] after a key at depth 1, the start
  // raises depth to 2, the inner object goes to 3 and back, and the final bracket ends the loop at
  // 1.
  const std::size_t target = depth() - 1;
  while (depth() > target) {
    token = next();
    if (!token) return std::unexpected(token.error());
  }
  return {};
}

std::expected<Json, ReadError> read(std::string_view text, const ReadOptions& options) {
  PullReader reader(text, options);
  Json root;
  // The path of open containers, innermost last. The pointers stay valid because an array gets no
  // new element while one of its children is open, and inserting into an object does not move its
  // other members.
  std::vector<Json*> open;
  std::string key;
  // Stores a value as the root, an array element or the member named by key, and returns its final
  // address so that a container can be pushed onto open.
  auto place = [&](Json&& value) -> Json* {
    if (open.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *open.back();
    if (parent.is_array()) {
      auto& array = parent.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    auto& object = parent.get_ref<Json::object_t&>();
    // A repeated key replaces the whole earlier value and merges nothing. Moving key is fine
    // because the next Key token assigns it anew.
    return &object.insert_or_assign(std::move(key), std::move(value)).first->second;
  };
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    switch (*token) {
      case Token::ObjectStart: open.push_back(place(Json::object())); break;
      case Token::ArrayStart: open.push_back(place(Json::array())); break;
      case Token::ObjectEnd:
      case Token::ArrayEnd: open.pop_back(); break;
      case Token::Key:
        key.assign(reader.text());
        // Checked when the key is read, so the error points at the second key and its value is
        // never parsed.
        if (options.duplicate_keys == DuplicateKeys::Refuse && open.back()->contains(key)) {
          return std::unexpected(reader.error_at_token(ReadErrorKind::DuplicateKey, key));
        }
        break;
      case Token::String: place(Json(std::string(reader.text()))); break;
      case Token::Unsigned: place(Json(reader.unsigned_value())); break;
      case Token::Signed: place(Json(reader.signed_value())); break;
      case Token::Float: place(Json(reader.float_value())); break;
      case Token::True: place(Json(true)); break;
      case Token::False: place(Json(false)); break;
      case Token::Null: place(Json(nullptr)); break;
      case Token::End: return root;
    }
  }
}

}  // namespace kalvor_json
