/*
 * Implements the pull parser that the record readers drive one token at a time. peek() names the
 * value ahead from its first byte, and the take_, open_ and next_ methods consume it, advancing
 * pos_ through text_. Open containers are stacked in open_ as 'a' or 'o' and turn upper case once
 * a member has been read, which is how next_item() and next_key() know whether a comma must come
 * first. Syntax failures go through error(), which sets failed_ and stores the message with its
 * offset. skip() reuses the same stack so deep nesting needs no recursion.
 */
#include "base/json_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/utf8.h"

namespace murmo::base::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for any byte that is not a hex digit; hex4() treats a negative answer as an invalid
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number that does not fit a double is too large (rather than too
// small): its decimal exponent, from the digits before the point or the zeros
// after it plus the written exponent, is positive.
bool beyond_double(std::string_view number) {
  // Expects text that number() has already accepted, so indexing after a sign or an 'e' stays in
  // range. Example "123e400": three integer digits give 3, plus 400 gives 403, which is too large.
  // Example "0.0001e-400": the three zeros after the point give -3, plus -400 gives -403, which is
  // too small.
  std::size_t i = number.starts_with('-') ? 1 : 0;
  long magnitude = 0;
  if (number[i] != '0') {
    while (i < number.size() && is_digit(number[i])) ++magnitude, ++i;
  } else {
    ++i;
    if (i < number.size() && number[i] == '.') {
      ++i;
      while (i < number.size() && number[i] == '0') --magnitude, ++i;
    }
  }
  // A validated number holds 'e' or 'E' only at its exponent, so the first one found starts it.
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t j = e + 1;
    const bool negative = number[j] == '-';
    if (number[j] == '-' || number[j] == '+') ++j;
    long exponent = 0;
    // The cap keeps `exponent * 10` from overflowing `long` on an exponent with very many digits,
    // while staying far beyond any double's range.
    for (; j < number.size(); ++j) exponent = std::min(exponent * 10 + (number[j] - '0'), 1000000L);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

// Only the first byte is looked at: "nul" and "-x" still report Null and Number, and literal() or
// number() reports the failure when the value is taken.
Token Parser::peek() {
  skip_space();
  if (pos_ >= text_.size()) return Token::End;
  switch (text_[pos_]) {
    case 'n':
      return Token::Null;
    case 't':
      return Token::True;
    case 'f':
      return Token::False;
    case '"':
      return Token::String;
    case '[':
      return Token::Array;
    case '{':
      return Token::Object;
    case '-':
      return Token::Number;
    default:
      return is_digit(text_[pos_]) ? Token::Number : Token::Bad;
  }
}

// Clamps the offset to the text length and always returns false, so callers can write `return
// error(...)`.
bool Parser::error(std::string message, std::size_t offset) {
  failed_ = true;
  failure_ = Failure{std::move(message), std::min(offset, text_.size())};
  return false;
}

// The message names the innermost open container; both cases of 'o' count as an object.
bool Parser::eof() {
  if (open_.empty()) return error("EOF while parsing a value", text_.size());
  const char top = open_.back();
  return error(top == 'o' || top == 'O' ? "EOF while parsing an object" : "EOF while parsing a list", text_.size());
}

// The offset pos_ + 1 points just past the byte that starts no value.
Failure Parser::unexpected() {
  if (peek() == Token::End) {
    eof();
  } else {
    error("expected value", pos_ + 1);
  }
  return failure_;
}

// Builds a failure without setting failed_, so the parser state is not marked as failed.
Failure Parser::at_next(std::string message) {
  skip_space();
  return Failure{std::move(message), std::min(pos_ + 1, text_.size())};
}

// Starts at index 1 because peek() already matched the first byte. Example "nulx": the mismatch at
// index 3 reports "expected ident" at pos_ + 4, while "nul" at the end of the text reports EOF
// instead.
bool Parser::literal(std::string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ + i >= text_.size()) return eof();
    if (text_[pos_ + i] != word[i]) return error("expected ident", pos_ + i + 1);
  }
  pos_ += word.size();
  return true;
}

// peek() has guaranteed the byte is 'n', 't' or 'f', so the third choice is "false".
bool Parser::take_literal() {
  const char c = text_[pos_];
  return literal(c == 'n' ? "null" : c == 't' ? "true" : "false");
}

bool Parser::take_number(Number& out) {
  return number(&out);
}

// Checks the whole grammar first and converts afterwards. A leading '0' is taken alone, so in "01"
// only "0" is consumed, and the '1' is left for the caller to refuse.
bool Parser::number(Number* out) {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  const std::size_t size = text_.size();
  const bool negative = text_[i] == '-';
  if (negative) ++i;
  if (i >= size) return eof();
  if (text_[i] == '0') {
    ++i;
  } else if (is_digit(text_[i])) {
    while (i < size && is_digit(text_[i])) ++i;
  } else {
    return error("invalid number", i + 1);
  }
  // If no fraction or exponent follows, `i` still equals this mark, which is how the integer path
  // is chosen.
  const std::size_t integer_end = i;
  if (i < size && text_[i] == '.') {
    ++i;
    if (i >= size) return eof();
    if (!is_digit(text_[i])) return error("invalid number", i + 1);
    while (i < size && is_digit(text_[i])) ++i;
  }
  if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < size && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= size) return eof();
    if (!is_digit(text_[i])) return error("invalid number", i + 1);
    while (i < size && is_digit(text_[i])) ++i;
  }
  // pos_ moves past the number before any conversion, so skip() (with out null) pays only for the
  // syntax check.
  pos_ = i;
  if (out == nullptr) return true;

  if (integer_end == i) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (std::size_t d = start + (negative ? 1 : 0); d < i && fits; ++d) {
      const auto digit = static_cast<std::uint64_t>(text_[d] - '0');
      // Stops when `magnitude * 10 + digit` would pass 2^64 - 1. Example: 18446744073709551615
      // fits, while 18446744073709551616 does not and becomes a double.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
      magnitude = magnitude * 10 + digit;
    }
    // 2^63 is the magnitude of the smallest int64_t, which has no positive int64_t counterpart to
    // negate, so it gets its own case.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (fits && !negative) {
      *out = Number{Number::Kind::Unsigned, magnitude, 0, 0};
      return true;
    }
    // Excluding magnitude 0 sends "-0" on to the double path, where it becomes -0.0 and never
    // passes for an integer.
    if (fits && magnitude != 0 && magnitude <= kMinMagnitude) {
      const std::int64_t value =
          magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
      *out = Number{Number::Kind::Signed, 0, value, 0};
      return true;
    }
    // -0 and integers beyond 64 bits are doubles, as a DOM reader keeps them.
  }
  double value = 0;
  // Parses the same span, sign included; the grammar above has already ruled out anything
  // from_chars would stop early on.
  const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + i, value);
  (void)end;
  // An out-of-range value is either an overflow, which fails, or an underflow, which becomes a
  // zero with the number's sign. Example: "1e400" fails, while "-1e-400" gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (beyond_double(text_.substr(start, i - start))) return error("number out of range", i);
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return error("invalid number", i);
  }
  *out = Number{Number::Kind::Float, 0, 0, value};
  return true;
}

// Reads exactly four hex digits, most significant first. Example "00e9": ((0*16+0)*16+14)*16+9 =
// 233.
bool Parser::hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return eof();
    const int v = hex_value(text_[pos_]);
    if (v < 0) return error("invalid escape", pos_ + 1);
    out = out * 16 + static_cast<std::uint32_t>(v);
    ++pos_;
  }
  return true;
}

// On entry pos_ is on the backslash, and on success it is just past the escape; a null `out` only
// checks it.
bool Parser::escape(std::string* out) {
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) return eof();
  const char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      std::uint32_t cp = 0;
      if (!hex4(cp)) return false;
      // A trailing surrogate with no leading one before it is refused.
      if (cp >= 0xDC00 && cp <= 0xDFFF) return error("invalid unicode code point", pos_);
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 2 > text_.size()) return eof();
        if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return error("lone leading surrogate in hex escape", pos_);
        pos_ += 2;
        std::uint32_t low = 0;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape", pos_);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out != nullptr) base::utf8::append(*out, static_cast<char32_t>(cp));
      return true;
    }
    default:
      return error("invalid escape", pos_);
  }
  if (out != nullptr) *out += plain;
  return true;
}

// On entry pos_ is on the opening quote. `run` marks where the raw bytes not yet copied begin, and
// they are appended only at an escape or at the closing quote. With only `view` wanted, the view
// points into text_ unless an escape appears; then the bytes so far are copied into scratch_ and
// decoding continues there, so the view stays valid only until scratch_ is reused.
bool Parser::string(std::string* out, std::string_view* view) {
  ++pos_;  // the opening quote
  const std::size_t begin = pos_;
  std::size_t run = pos_;
  bool decoded = false;
  const std::size_t size = text_.size();
  for (;;) {
    if (pos_ >= size) return eof();
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (out != nullptr) out->append(text_.data() + run, pos_ - run);
      if (view != nullptr) *view = decoded ? std::string_view(*out) : text_.substr(begin, pos_ - begin);
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (out == nullptr && view != nullptr) {
        scratch_.assign(text_.data() + begin, pos_ - begin);
        out = &scratch_;
        decoded = true;
      } else if (out != nullptr) {
        out->append(text_.data() + run, pos_ - run);
        decoded = true;
      }
      if (!escape(out)) return false;
      run = pos_;
      continue;
    }
    // Raw bytes below 0x20 must be escaped inside a string.
    if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
    if (c >= 0x80) {
      // A lead byte of 0x80 or above must start a whole, valid UTF-8 sequence; a length of 0 means
      // it does not.
      const std::size_t n = base::utf8::sequence_length(text_.substr(pos_));
      if (n == 0) return error("invalid unicode code point", pos_ + 1);
      pos_ += n;
      continue;
    }
    ++pos_;
  }
}

// The string is cleared first because string() appends to `out`.
bool Parser::take_string(std::string& out) {
  out.clear();
  return string(&out, nullptr);
}

// peek() left pos_ on the '['. The lower-case mark means no element has been read yet, so the
// first next_item() expects no comma.
void Parser::open_array() {
  ++pos_;
  open_.push_back('a');
}

void Parser::open_object() {
  ++pos_;
  open_.push_back('o');
}

// The caller must have an open container, because the stack is popped unchecked.
void Parser::close() {
  ++pos_;
  open_.pop_back();
}

// The closing bracket is checked before the comma, so "[]" closes on the first call and "[1]" on
// the second. The first element upgrades 'a' to 'A', and later ones need a comma. Example "[1,]"
// fails with "trailing comma".
bool Parser::next_item() {
  skip_space();
  if (pos_ >= text_.size()) return eof();
  char& top = open_.back();
  const char c = text_[pos_];
  if (c == ']') {
    close();
    return false;
  }
  if (top == 'a') {
    top = 'A';
    return true;
  }
  if (c != ',') return error("expected `,` or `]`", pos_ + 1);
  ++pos_;
  skip_space();
  if (pos_ >= text_.size()) return eof();
  if (text_[pos_] == ']') return error("trailing comma", pos_ + 1);
  return true;
}

// Mirrors next_item() for objects. The key is read view-only, so an escaped key is decoded into
// scratch_. key_end_ is taken before the white space and the colon.
bool Parser::next_key(std::string_view& key) {
  skip_space();
  if (pos_ >= text_.size()) return eof();
  char& top = open_.back();
  const char c = text_[pos_];
  if (c == '}') {
    close();
    return false;
  }
  if (top == 'o') {
    top = 'O';
  } else {
    if (c != ',') return error("expected `,` or `}`", pos_ + 1);
    ++pos_;
    skip_space();
    if (pos_ >= text_.size()) return eof();
    if (text_[pos_] == '}') return error("trailing comma", pos_ + 1);
  }
  if (text_[pos_] != '"') return error("key must be a string", pos_ + 1);
  if (!string(nullptr, &key)) return false;
  key_end_ = pos_;
  skip_space();
  if (pos_ >= text_.size()) return eof();
  if (text_[pos_] != ':') return error("expected `:`", pos_ + 1);
  ++pos_;
  return true;
}

// `base` is the depth at entry, so skipping ends once every container opened here has closed
// again.
bool Parser::skip() {
  const std::size_t base = open_.size();
  std::string_view key;
  for (;;) {
    bool taken = true;
    switch (peek()) {
      case Token::Array:
        open_array();
        break;
      case Token::Object:
        open_object();
        break;
      case Token::String:
        taken = string(nullptr, nullptr);
        break;
      case Token::Number:
        taken = number(nullptr);
        break;
      case Token::Null:
      case Token::True:
      case Token::False:
        taken = take_literal();
        break;
      default:
        unexpected();
        return false;
    }
    if (!taken) return false;
    // On to the next value of an open container, closing the finished ones.
    for (;;) {
      if (open_.size() == base) return true;
      const char top = open_.back();
      // True means another value follows, so the outer loop takes it. False means either that a
      // container closed, and the loop then checks the next level up, or that a failure occurred.
      if (top == 'o' || top == 'O' ? next_key(key) : next_item()) break;
      // Needed because a close and a failure both return false.
      if (failed_) return false;
    }
  }
}

bool Parser::finish() {
  skip_space();
  if (pos_ < text_.size()) return error("trailing characters", pos_ + 1);
  return true;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

}  // namespace murmo::base::json
