// Strict record readers that read as they parse (base/json_parser.h): the first
// failure in the text ends a read, unknown keys are skipped without recursion.
// The writers come along (base/json_writer.h). Any thread.
//
// Reading a record: give the type a `read_value` overload in its own namespace
// (found by argument lookup) and read it from text or from a parsed value.
//
//   struct Team { std::uint64_t id = 0; std::string name; std::optional<std::uint32_t> limit; bool open = true; };
//
//   base::json::Status read_value(const base::json::Value& v, Team& out) {
//     base::json::RecordReader r(v, "Team", 4);   // "struct Team", "struct Team with 4 elements"
//     r.required("id", out.id);              // absent: "missing field `id`"
//     r.required("name", out.name);
//     r.field("limit", out.limit);           // absent or null: nothing
//     r.field("open", out.open);             // absent: keeps the value it had (the default)
//     return r.finish();                     // reads the record
//   }
//
//   Result<Team> t = base::json::read_text<Team>(body);      // "... at line 1 column 9" on failure
//   Result<Team> u = base::json::read_parsed<Team>(parsed);  // same rules, no position
//
// Field types with readers here: std::string, bool, the fixed-width integers,
// double, std::optional<T>, std::vector<T>, std::map<std::string, T>, Json (any
// value, at most kMaxDepth deep). A field with its own rule takes a reader:
// `r.field("cents", out.cents, my_reader)` where my_reader is a function (or a
// lambda without captures) `base::json::Status(const base::json::Value&, T&)` that takes
// exactly one value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/debug_text.h"
#include "base/json_parser.h"
#include "base/json_writer.h"
#include "base/result.h"

namespace murmo::base::json {

// Nesting a Json value may have; records and skipped values have no bound.
inline constexpr std::size_t kMaxDepth = 128;

// The outcome of a read: success (the default) or a Failure. Must be looked at.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: a failure is a status

  bool ok() const { return !failure_.has_value(); }
  // Only when !ok().
  const Failure& failure() const& { return *failure_; }
  Failure&& failure() && { return std::move(*failure_); }

 private:
  std::optional<Failure> failure_;
};

// The value ahead in a text being read. A reader takes exactly one value or fails.
class Value {
 public:
  explicit Value(Parser& parser) : parser_(&parser) {}

  Parser& parser() const { return *parser_; }
  Token peek() const { return parser_->peek(); }
  bool is_null() const { return peek() == Token::Null; }

  // A failure located where the reader stands, just past what it took.
  Failure fail(std::string message) const { return parser_->here(std::move(message)); }
  // Takes the value ahead to say what it is: "invalid type: <what>, expected
  // <expected>" (null, boolean `true`, integer `5`, floating point `1.5`,
  // string "x", sequence, map). A syntax failure on the way is the failure.
  Failure invalid_type(std::string_view expected) const;

 private:
  Parser* parser_;
};

// "integer `5`", "floating point `1.5`", as failure texts name a number.
std::string describe(const Number& number);

// ---- value readers -------------------------------------------------------

Status read_value(const Value& v, std::string& out);
Status read_value(const Value& v, bool& out);
// The fixed-width integers (std::int8_t aside), defined in json.cpp; a number
// out of range fails "invalid value: ..., expected u16".
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <Integer T>
Status read_value(const Value& v, T& out);
Status read_value(const Value& v, double& out);
// A repeated key takes its later value.
Status read_value(const Value& v, Json& out);

template <class T>
Status read_value(const Value& v, std::optional<T>& out);
template <class T>
Status read_value(const Value& v, std::vector<T>& out);
template <class T>
Status read_value(const Value& v, std::map<std::string, T>& out);

// null gives nothing; anything else is read as a T.
template <class T>
Status read_value(const Value& v, std::optional<T>& out) {
  Parser& p = v.parser();
  if (p.peek() == Token::Null) {
    if (!p.take_literal()) return p.failure();
    out.reset();
    return {};
  }
  T inner{};
  if (auto f = read_value(v, inner); !f.ok()) return f;
  out = std::move(inner);
  return {};
}

template <class T>
Status read_value(const Value& v, std::vector<T>& out) {
  Parser& p = v.parser();
  if (p.peek() != Token::Array) return v.invalid_type("a sequence");
  p.open_array();
  std::vector<T> items;
  while (p.next_item()) {
    T item{};
    if (auto f = read_value(v, item); !f.ok()) return f;
    items.push_back(std::move(item));
  }
  if (p.failure_set()) return p.failure();
  out = std::move(items);
  return {};
}

// A repeated key takes its later value; every occurrence must read as a T.
template <class T>
Status read_value(const Value& v, std::map<std::string, T>& out) {
  Parser& p = v.parser();
  if (p.peek() != Token::Object) return v.invalid_type("a map");
  p.open_object();
  std::map<std::string, T> items;
  std::string_view key;
  while (p.next_key(key)) {
    std::string name(key);
    T item{};
    if (auto f = read_value(v, item); !f.ok()) return f;
    items.insert_or_assign(std::move(name), std::move(item));
  }
  if (p.failure_set()) return p.failure();
  out = std::move(items);
  return {};
}

// Reads one record, as an object (keys matched exactly, unknown keys skipped
// with their values, a repeated field key refused) or as an array of its
// fields in declaration order. Name each field once, in declaration order,
// then finish() reads the value in text order: the first failure ends it, and
// missing fields are reported at the object's end.
class RecordReader {
 public:
  static constexpr std::size_t kMaxFields = 16;

  // `name` as in "struct <name>"; `fields` the number of fields.
  RecordReader(const Value& value, std::string_view name, std::size_t fields)
      : value_(value), name_(name), fields_(fields) {}

  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    return add(key, true, &out, &read_default<T>, nullptr);
  }
  template <class T>
  RecordReader& field(std::string_view key, T& out) {
    return add(key, false, &out, &read_default<T>, nullptr);
  }
  template <class T, class Reader>
  RecordReader& required(std::string_view key, T& out, Reader reader) {
    return add(key, true, &out, &read_with<T>, erase<T>(reader));
  }
  template <class T, class Reader>
  RecordReader& field(std::string_view key, T& out, Reader reader) {
    return add(key, false, &out, &read_with<T>, erase<T>(reader));
  }

  // The array form is refused as a wrong type.
  RecordReader& objects_only() {
    objects_only_ = true;
    return *this;
  }
  // A repeated key is refused also when it is no field.
  RecordReader& every_key_once() {
    every_key_once_ = true;
    return *this;
  }

  // Reads the value: success, or the failure that ends the read.
  Status finish();

 private:
  using AnyFn = void (*)();
  using Thunk = Status (*)(const Value&, void*, AnyFn);
  struct Slot {
    std::string_view key;
    bool required = false;
    void* out = nullptr;
    Thunk read = nullptr;
    AnyFn fn = nullptr;
  };

  template <class T>
  static Status read_default(const Value& v, void* out, AnyFn) {
    return read_value(v, *static_cast<T*>(out));
  }
  template <class T>
  static Status read_with(const Value& v, void* out, AnyFn fn) {
    return reinterpret_cast<Status (*)(const Value&, T&)>(fn)(v, *static_cast<T*>(out));
  }
  template <class T, class Reader>
  static AnyFn erase(Reader reader) {
    Status (*fn)(const Value&, T&) = reader;
    return reinterpret_cast<AnyFn>(fn);
  }

  RecordReader& add(std::string_view key, bool required, void* out, Thunk read, AnyFn fn);
  Status read_object(Parser& p);
  Status read_array(Parser& p);
  std::string expected() const;

  Value value_;
  std::string_view name_;
  std::size_t fields_;
  std::array<Slot, kMaxFields> slots_{};
  std::size_t count_ = 0;
  bool objects_only_ = false;
  bool every_key_once_ = false;
};

// ---- documents -----------------------------------------------------------

// "<message> at line {} column {}"
std::string locate(std::string_view text, const Failure& failure);

// Parses text into a plain value: strict syntax, nothing after it, a repeated
// key takes its later value, at most kMaxDepth deep. Errors carry line and column.
Result<Json> parse(std::string_view text);
// The same, for a value that records are read from afterwards (read_parsed):
// what a Json cannot hold (a value nested deeper than kMaxDepth, a number
// beyond the range of a double) is kept as its text, so that a record skips it
// under a key that is none of its fields, as a record read from the text does,
// and refuses it under a field, with the same failure.
Result<Json> parse_for_records(std::string_view text);
// Compact text of such a value, each kept text written back as it was.
std::string text_for_records(const Json& value);

template <class T>
Result<T> read_text(std::string_view text) {
  Parser p(text);
  T out{};
  Status s = read_value(Value(p), out);
  if (s.ok() && !p.finish()) s = p.failure();
  if (!s.ok()) return fail(locate(text, s.failure()));
  return out;
}

// A parsed value keeps one value per key, so nothing is repeated; members are
// read in key order.
template <class T>
Result<T> read_parsed(const Json& json) {
  const std::string text = text_for_records(json);
  Parser p(text);
  T out{};
  Status s = read_value(Value(p), out);
  if (!s.ok()) return fail(std::move(s).failure().message);
  return out;
}

// Failure texts show strings as a debug print does (base/debug_text.h).
using base::quote_debug;

}  // namespace murmo::base::json
