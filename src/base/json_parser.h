// A pull parser over JSON text that tracks where it stands: the record readers
// (base/json.h) take one token at a time, so the first failure in the text ends
// a read. Strict syntax; failure texts in the reader's style. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::base::json {

// A failed read: the reader's text and the offset just past where it stopped.
struct Failure {
  std::string message;
  std::size_t offset = 0;
};

// What the value ahead is, by its first byte; Bad: no value starts there; End: the text ended.
enum class Token : std::uint8_t { Null, True, False, Number, String, Array, Object, Bad, End };

// A number as the text wrote it: an integer that fits 64 bits, else a double
// (also -0, so that it never passes for an integer).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  // Open containers.
  std::size_t depth() const { return open_.size(); }

  // Skips white space; the kind of the value ahead.
  Token peek();

  // Each takes the value ahead, which peek() said is of its kind. false: `failure()` says why.
  bool take_literal();  // null, true or false
  bool take_number(Number& out);
  bool take_string(std::string& out);
  void open_array();   // after Token::Array
  void open_object();  // after Token::Object
  // Before each element of the innermost array: true when one follows, false
  // when the array closed (taken) or on a failure (failure_set()).
  bool next_item();
  // The same for the members of the innermost object; a true answer has taken
  // the key and its colon. `key` stays valid until the next call.
  bool next_key(std::string_view& key);
  // Offset just past the key that next_key() took last.
  std::size_t key_end() const { return key_end_; }
  // Takes the value ahead whatever it holds, checking its syntax, without recursion.
  bool skip();
  // Nothing but white space may follow the value read.
  bool finish();

  bool failure_set() const { return failed_; }
  // The syntax failure that stopped the parser.
  Failure failure() const { return failure_; }
  // The failure for a value expected where peek() found none (Bad or End).
  Failure unexpected();
  // A failure located where the parser now stands.
  Failure here(std::string message) const { return Failure{std::move(message), pos_}; }
  // A failure at the byte ahead (white space skipped), as serde-style peek errors are.
  Failure at_next(std::string message);

 private:
  bool error(std::string message, std::size_t offset);
  bool eof();
  // `out` null: checked only; `view` set: the text, decoded into scratch_ only when it holds escapes.
  bool string(std::string* out, std::string_view* view);
  bool escape(std::string* out);
  bool number(Number* out);  // null: checked only
  bool hex4(std::uint32_t& out);
  bool literal(std::string_view word);
  void close();
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Open containers, innermost last: 'o' object, 'a' array; upper case once a member was read.
  std::vector<char> open_;
  std::string scratch_;
  std::size_t key_end_ = 0;
  bool failed_ = false;
  Failure failure_;
};

// " at line {} column {}" for an offset just past the last byte the reader took.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace murmo::base::json
