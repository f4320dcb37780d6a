// The strict JSON reader for text from outside (the page, the host's state bytes, files).
//
// It accepts exactly one JSON value surrounded by optional white space and refuses
// everything else with a ReadError that tells what went wrong and where: trailing text,
// invalid UTF-8 in strings (and any byte outside them that is not JSON), lone surrogate escapes, control characters
// in strings, numbers whose value does not fit a double, duplicate object members, input
// above the size limit and nesting above the depth limit. Nothing recurses on the input's
// nesting.
//
// Numbers keep the kind their text has: an integer without fraction or exponent is an
// unsigned 64-bit value when it has no sign and a signed one when it has ("-0" included);
// everything else (and an integer beyond 64 bits) is a double.
//
//     auto value = kalvor_json::read(text);                 // duplicates refused
//     if (!value) { log(value.error().display()); return; } // "duplicate key `a` at line 1 column 9"
//
//     kalvor_json::ReadOptions lenient;                      // what the page's invoke arguments get
//     lenient.duplicate_keys = kalvor_json::DuplicateKeys::LastWins;
//
// Records that need finer control (a duplicate allowed in one object and refused in
// another, the source text of a number) read the same grammar token by token with
// PullReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvor_json {

// Objects hold their members in ascending byte order of the keys.
using Json = nlohmann::json;
// Objects hold their members in insertion order (records written field by field).
using OrderedJson = nlohmann::ordered_json;

enum class ReadErrorKind : std::uint8_t {
  TooLarge,
  TooDeep,
  UnexpectedEnd,
  UnexpectedCharacter,
  TrailingComma,
  KeyMustBeString,
  ExpectedColon,
  TrailingCharacters,
  DuplicateKey,
  InvalidNumber,
  NumberOutOfRange,
  InvalidEscape,
  LoneSurrogate,
  ControlCharacterInString,
  InvalidUtf8,
};

struct ReadError {
  ReadErrorKind kind;
  std::size_t offset = 0;  // byte offset of the fault in the input
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based, in bytes
  std::string detail;      // the duplicate key, when there is one

  std::string message() const;  // without the position: "duplicate key `a`"
  std::string display() const;  // "duplicate key `a` at line 1 column 9"
  bool operator==(const ReadError&) const = default;
};

enum class DuplicateKeys : std::uint8_t { Refuse, LastWins };
enum class NumberOverflow : std::uint8_t { Refuse, Infinity };

struct ReadOptions {
  std::size_t max_bytes = std::size_t{64} * 1024 * 1024;
  std::size_t max_depth = 128;  // open arrays and objects at one time
  DuplicateKeys duplicate_keys = DuplicateKeys::Refuse;
  // Refuse: a number too large for a double fails; Infinity: it reads as an infinity.
  NumberOverflow number_overflow = NumberOverflow::Refuse;
};

std::expected<Json, ReadError> read(std::string_view text, const ReadOptions& options = {});

enum class Token : std::uint8_t {
  ObjectStart,
  ObjectEnd,
  ArrayStart,
  ArrayEnd,
  Key,
  String,
  Unsigned,
  Signed,
  Float,
  True,
  False,
  Null,
  End,  // the value is complete and only white space followed
};

// Reads one JSON value token by token, checking the grammar and the limits as it goes.
// Duplicate keys are the caller's to notice (the option is not used here).
//
//     kalvor_json::PullReader reader(text);
//     auto token = reader.next();            // Token::ObjectStart
//     token = reader.next();                 // Token::Key, reader.text() == "format_version"
//     token = reader.next();                 // Token::Unsigned, reader.unsigned_value() == 1
class PullReader {
 public:
  explicit PullReader(std::string_view text, const ReadOptions& options = {});

  // The next token. After an error every further call repeats it.
  std::expected<Token, ReadError> next();
  // Reads the value that begins with the next token to its end (after a Key, or in an
  // array); the value's tokens are not reported.
  std::expected<void, ReadError> skip_value();

  // Key and String: the decoded text; numbers: their source text. Valid until next().
  std::string_view text() const noexcept { return text_; }
  std::uint64_t unsigned_value() const noexcept { return unsigned_; }
  std::int64_t signed_value() const noexcept { return signed_; }
  // Float: the value; Unsigned and Signed: the nearest double.
  double float_value() const noexcept { return float_; }
  // Open arrays and objects after the last token.
  std::size_t depth() const noexcept { return stack_.size(); }
  // Byte offset where the last token began.
  std::size_t token_offset() const noexcept { return token_offset_; }
  // An error of the given kind at the last token, for callers that refuse what they read.
  ReadError error_at_token(ReadErrorKind kind, std::string detail = {}) const;

 private:
  enum class Expect : std::uint8_t { Value, FirstKeyOrEnd, Key, Colon, CommaOrEnd, FirstValueOrEnd, Done };
  std::expected<Token, ReadError> fail(ReadErrorKind kind, std::size_t offset, std::string detail = {});
  std::expected<Token, ReadError> value_token();
  std::expected<Token, ReadError> string_token(Token kind);
  std::expected<Token, ReadError> number_token();
  std::expected<Token, ReadError> literal_token(std::string_view word, Token kind);
  std::expected<Token, ReadError> open(Token kind, char closer);
  std::expected<Token, ReadError> close();
  void after_value();
  void skip_white_space() noexcept;

  std::string_view input_;
  ReadOptions options_;
  std::size_t pos_ = 0;
  std::size_t token_offset_ = 0;
  std::vector<char> stack_;  // '}' or ']' per open container
  Expect expect_ = Expect::Value;
  std::string buffer_;
  std::string_view text_;
  std::uint64_t unsigned_ = 0;
  std::int64_t signed_ = 0;
  double float_ = 0.0;
  bool failed_ = false;
  ReadError error_{};
};

}  // namespace kalvor_json
