// JSON for records: nlohmann/json parses, a strict record reader sits on top,
// and small compact writers produce output in declaration order. Any thread.
//
// Reading a record: give the type a `read_value` overload in its own namespace
// (found by argument lookup) and read it from text or from a parsed value.
//
//   struct Team { std::uint64_t id = 0; std::string name; std::optional<std::uint32_t> limit; bool open = true; };
//
//   json::Status read_value(const json::Value& v, Team& out) {
//     json::RecordReader r(v, "Team", 4);   // "struct Team", "struct Team with 4 elements"
//     r.required("id", out.id);              // absent: "missing field `id`"
//     r.required("name", out.name);
//     r.field("limit", out.limit);           // absent or null: nothing
//     r.field("open", out.open);             // absent: keeps the value it had (the default)
//     return r.finish();
//   }
//
//   Result<Team> t = json::read_text<Team>(body);      // "... at line 1 column 9" on failure
//   Result<Team> u = json::read_parsed<Team>(parsed);  // same rules, no position
//
// Field types with readers here: std::string, bool, the fixed-width integers,
// double, std::optional<T>, std::vector<T>, std::map<std::string, T>, Json (any
// value). A field with its own rule takes a reader:
// `r.field("cents", out.cents, my_reader)` where my_reader is
// `json::Status(const json::Value&, T&)`.
//
// Writing: ObjectWriter appends a compact object member by member:
//
//   std::string out;
//   json::ObjectWriter w(out);
//   w.field("id", t.id).field("name", t.name).field("limit", t.limit);  // nothing -> null
//   w.close();                                                        // {"id":1,"name":"x","limit":null}
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/debug_text.h"
#include "base/result.h"

namespace murmo::json {

using Json = nlohmann::json;

// A failed read: the reader's text and the offset just past where it stopped
// (0 when the value did not come from text).
struct Failure {
  std::string message;
  std::size_t offset = 0;
};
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

// Positions of a value parsed from text; an internal tree beside the Json tree.
struct Node;

// A JSON value being read, with where it ended in the text when it came from text.
class Value {
 public:
  explicit Value(const Json& json) : json_(&json) {}
  Value(const Json& json, const Node* node) : json_(&json), node_(node) {}

  const Json& json() const { return *json_; }
  bool is_null() const { return json_->is_null(); }
  // Offset just past the value in its text; 0 without text.
  std::size_t end() const;

  // Object member by exact key (nullopt when absent or not an object).
  std::optional<Value> member(std::string_view key) const;
  // Offset just past the key's second occurrence when the text repeated it.
  std::optional<std::size_t> repeated(std::string_view key) const;
  // The values of the key's later occurrences, in text order (member() gives the first).
  std::vector<Value> repeats(std::string_view key) const;
  // Array elements.
  std::size_t size() const;
  Value item(std::size_t index) const;

  // Failure texts located at this value.
  Failure fail(std::string message) const { return Failure{std::move(message), end()}; }
  // "invalid type: <what this is>, expected <expected>"
  Failure invalid_type(std::string_view expected) const;
  // "invalid value: <what this is>, expected <expected>"
  Failure invalid_value(std::string_view expected) const;
  // What this value is, as the failure texts say it: null, boolean `true`,
  // integer `5`, floating point `1.5`, string "x", sequence, map.
  std::string describe() const;

 private:
  const Json* json_;
  const Node* node_ = nullptr;
};

// ---- value readers -------------------------------------------------------

Status read_value(const Value& v, std::string& out);
Status read_value(const Value& v, bool& out);
Status read_value(const Value& v, std::uint64_t& out);
Status read_value(const Value& v, std::int64_t& out);
Status read_value(const Value& v, std::uint32_t& out);
Status read_value(const Value& v, std::int32_t& out);
Status read_value(const Value& v, std::uint16_t& out);
Status read_value(const Value& v, std::int16_t& out);
Status read_value(const Value& v, std::uint8_t& out);
Status read_value(const Value& v, double& out);
Status read_value(const Value& v, Json& out);

// null gives nothing; anything else is read as a T.
template <class T>
Status read_value(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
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
  if (!v.json().is_array()) return v.invalid_type("a sequence");
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (auto f = read_value(v.item(i), item); !f.ok()) return f;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// A repeated key takes its later value; every occurrence must read as a T.
template <class T>
Status read_value(const Value& v, std::map<std::string, T>& out) {
  if (!v.json().is_object()) return v.invalid_type("a map");
  std::map<std::string, T> items;
  for (auto it = v.json().begin(); it != v.json().end(); ++it) {
    std::vector<Value> occurrences{*v.member(it.key())};
    for (Value later : v.repeats(it.key())) occurrences.push_back(later);
    T item{};
    for (const Value& occurrence : occurrences) {
      item = T{};
      if (auto f = read_value(occurrence, item); !f.ok()) return f;
    }
    items.emplace(it.key(), std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reads one record, as an object (keys matched exactly, unknown keys skipped,
// a repeated field key refused) or as an array of its fields in declaration
// order. Call required/field once per field, in declaration order, then finish.
// The first failure in document order wins; missing fields are reported after
// every wrong value, as the object's end is past all of them.
class RecordReader {
 public:
  // `name` as in "struct <name>"; `fields` the number of fields.
  RecordReader(const Value& value, std::string_view name, std::size_t fields);

  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    return required(key, out, [](const Value& v, T& o) { return read_value(v, o); });
  }
  template <class T>
  RecordReader& field(std::string_view key, T& out) {
    return field(key, out, [](const Value& v, T& o) { return read_value(v, o); });
  }
  template <class T, class Reader>
  RecordReader& required(std::string_view key, T& out, Reader&& reader) {
    return take(key, true, [&](const Value& v) -> Status { return reader(v, out); });
  }
  template <class T, class Reader>
  RecordReader& field(std::string_view key, T& out, Reader&& reader) {
    return take(key, false, [&](const Value& v) -> Status { return reader(v, out); });
  }

  // Success, or the failure that ends the read.
  Status finish();

  // "struct <name>"
  const std::string& expected() const { return expected_; }

 private:
  template <class F>
  RecordReader& take(std::string_view key, bool is_required, F&& read) {
    std::optional<Value> v = next(key, is_required);
    if (v) note(read(*v));
    return *this;
  }
  // The field's value, or nullopt when it is absent (noting a failure if it was required).
  std::optional<Value> next(std::string_view key, bool is_required);
  void note(Status status);

  Value value_;
  std::string expected_;
  std::size_t fields_;
  std::size_t index_ = 0;
  bool shape_ok_ = true;
  std::optional<Failure> failure_;
  std::optional<Failure> missing_;
};

// ---- documents -----------------------------------------------------------

// A value parsed from text, with the positions its readers report.
class Document {
 public:
  enum class Keys {
    Refuse,  // a repeated key is remembered (field readers refuse it); the first value stays
    Last,    // a repeated key takes its later value, as a parsed value does; positions
             // are kept for the root only
  };
  // Fails with the syntax error (" at line {} column {}" appended), trailing
  // characters included.
  static Result<Document> parse(std::string_view text, Keys keys = Keys::Refuse);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const;
  const Json& json() const { return json_; }
  Json take_json() && { return std::move(json_); }
  // "<message> at line {} column {}"
  std::string locate(const Failure& failure) const;

 private:
  Document();
  std::string text_;
  Json json_;
  std::unique_ptr<Node> node_;
};

// Parses text into a plain value: strict syntax, nothing after it, a repeated
// key takes its later value. Errors carry line and column.
Result<Json> parse(std::string_view text);

// " at line {} column {}" for an offset just past the last byte the reader took.
std::string position_suffix(std::string_view text, std::size_t offset);

template <class T>
Result<T> read_text(std::string_view text) {
  auto doc = Document::parse(text, Document::Keys::Refuse);
  if (!doc) return fail(doc.error());
  T out{};
  if (auto f = read_value(doc->root(), out); !f.ok()) return fail(doc->locate(f.failure()));
  return out;
}

template <class T>
Result<T> read_parsed(const Json& json) {
  T out{};
  if (auto f = read_value(Value(json), out); !f.ok()) return fail(std::move(f).failure().message);
  return out;
}

// ---- writers -------------------------------------------------------------

// A JSON string literal: '"', '\' and control characters escaped; bytes that
// are not UTF-8 become U+FFFD so the output is always valid JSON.
void write_string(std::string& out, std::string_view text);

// One object member: a comma first unless the object was just opened, the key,
// a colon, the value.
void write_key(std::string& out, std::string_view key);
void write_bool_field(std::string& out, std::string_view key, bool value);
void write_u64_field(std::string& out, std::string_view key, std::uint64_t value);
void write_i64_field(std::string& out, std::string_view key, std::int64_t value);

// Appends a compact object in the order fields are given. Nothing (nullopt) is null.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out);

  ObjectWriter& field(std::string_view key, std::string_view value);
  ObjectWriter& field(std::string_view key, const std::string& value) { return field(key, std::string_view(value)); }
  ObjectWriter& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
  ObjectWriter& field(std::string_view key, bool value);
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) ObjectWriter& field(std::string_view key, T value) {
    if constexpr (std::is_signed_v<T>) {
      write_i64_field(out_, key, static_cast<std::int64_t>(value));
    } else {
      write_u64_field(out_, key, static_cast<std::uint64_t>(value));
    }
    return *this;
  }
  ObjectWriter& field(std::string_view key, double value);
  template <class T>
  ObjectWriter& field(std::string_view key, const std::optional<T>& value) {
    if (value) return field(key, *value);
    return null(key);
  }
  ObjectWriter& field(std::string_view key, const std::vector<std::string>& values);
  ObjectWriter& field(std::string_view key, const Json& value);
  ObjectWriter& null(std::string_view key);
  // A member whose value is already JSON text.
  ObjectWriter& raw(std::string_view key, std::string_view json_text);
  // Closes the object.
  void close();

 private:
  std::string& out_;
  bool closed_ = false;
};

// Compact text of a value (nlohmann's dump; keys sorted, invalid UTF-8 replaced).
std::string dump(const Json& value);

// Re-indents compact JSON text: one member or element per line, two spaces per
// level, ": " after keys, empty containers kept as {} and [], no final newline.
std::string pretty(std::string_view compact);

// Failure texts show strings as a debug print does (base/debug_text.h).
using base::quote_debug;

}  // namespace murmo::json
