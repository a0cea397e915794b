/*
 * Implements the readers of json.h on the pull parser. Each reader peeks the next token, then
 * takes exactly one value or returns a Failure located in the text; nested readers share one
 * Parser through Value. RecordReader matches object keys or array positions to its slots and calls
 * each slot's type-erased reader. parse and parse_for_records build a Json with an explicit stack.
 * parse_for_records wraps values a Json cannot hold as binary with a marker subtype, and
 * text_for_records writes them back verbatim so that read_parsed re-reads them under the same
 * rules as text.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <type_traits>

namespace murmo::base::json {
namespace {

// Unsigned numbers are checked only against T's maximum, and a Signed number can fit only a signed
// T. Example: 300 read as u8 fails "invalid value: integer `300`, expected u8". Any Float, such as
// 1.5, fails as an invalid type even when it is whole.
template <class T>
Status read_integer(const Value& v, T& out, std::string_view name) {
  Parser& p = v.parser();
  if (p.peek() != Token::Number) return v.invalid_type(name);
  Number n;
  if (!p.take_number(n)) return p.failure();
  bool fits = false;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      fits = n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (fits) out = static_cast<T>(n.u);
      break;
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<T>) {
        fits = n.i >= std::numeric_limits<T>::min() && n.i <= std::numeric_limits<T>::max();
        if (fits) out = static_cast<T>(n.i);
      }
      break;
    case Number::Kind::Float:
      return v.fail(fmt::format("invalid type: {}, expected {}", describe(n), name));
  }
  if (!fits) return v.fail(fmt::format("invalid value: {}, expected {}", describe(n), name));
  return {};
}

// Keeps the parser's integer kind, so a Json built from it stays integral rather than becoming a
// double.
Json number_json(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return Json(n.u);
    case Number::Kind::Signed:
      return Json(n.i);
    case Number::Kind::Float:
      break;
  }
  return Json(n.d);
}

}  // namespace

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return fmt::format("integer `{}`", number.u);
    case Number::Kind::Signed:
      return fmt::format("integer `{}`", number.i);
    case Number::Kind::Float:
      break;
  }
  return fmt::format("floating point `{}`", dump(Json(number.d)));
}

// Takes the offending value before naming it, so the failure is located just past it. Strings are
// cut to kQuotedChars before quoting, and containers are named only by their kind.
Failure Value::invalid_type(std::string_view expected) const {
  Parser& p = *parser_;
  std::string what;
  const Token token = p.peek();
  switch (token) {
    case Token::Null:
    case Token::True:
    case Token::False:
      if (!p.take_literal()) return p.failure();
      what = token == Token::Null ? "null" : token == Token::True ? "boolean `true`" : "boolean `false`";
      break;
    case Token::Number: {
      Number n;
      if (!p.take_number(n)) return p.failure();
      what = describe(n);
      break;
    }
    case Token::String: {
      std::string s;
      if (!p.take_string(s)) return p.failure();
      what = "string " + quote_debug(shortened(s));
      break;
    }
    case Token::Array:
    case Token::Object: {
      what = token == Token::Array ? "sequence" : "map";
      std::string message = fmt::format("invalid type: {}, expected {}", what, expected);
      // Located at the value's end; a broken value is refused where it began.
      Failure at_start = p.at_next(message);
      if (!p.skip()) return at_start;
      return p.here(std::move(message));
    }
    case Token::Bad:
    case Token::End:
      // A bad token or the end of input gives the parser's own unexpected-token failure, not a
      // type failure.
      return p.unexpected();
  }
  return p.here(fmt::format("invalid type: {}, expected {}", what, expected));
}

// ---- value readers -------------------------------------------------------

Status read_value(const Value& v, std::string& out) {
  Parser& p = v.parser();
  if (p.peek() != Token::String) return v.invalid_type("a string");
  if (!p.take_string(out)) return p.failure();
  return {};
}

Status read_value(const Value& v, bool& out) {
  Parser& p = v.parser();
  const Token t = p.peek();
  if (t != Token::True && t != Token::False) return v.invalid_type("a boolean");
  if (!p.take_literal()) return p.failure();
  out = t == Token::True;
  return {};
}

template <Integer T>
Status read_value(const Value& v, T& out) {
  // Builds the name the failure texts use, e.g. "u16" for std::uint16_t and "i64" for
  // std::int64_t.
  const std::string name = fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', 8 * sizeof(T));
  return read_integer(v, out, name);
}
// The template body lives only in this file, so only the types instantiated here can be read.
template Status read_value(const Value&, std::uint64_t&);
template Status read_value(const Value&, std::int64_t&);
template Status read_value(const Value&, std::uint32_t&);
template Status read_value(const Value&, std::int32_t&);
template Status read_value(const Value&, std::uint16_t&);
template Status read_value(const Value&, std::int16_t&);
template Status read_value(const Value&, std::uint8_t&);

Status read_value(const Value& v, double& out) {
  Parser& p = v.parser();
  if (p.peek() != Token::Number) return v.invalid_type("f64");
  Number n;
  if (!p.take_number(n)) return p.failure();
  // Any number kind is accepted. An integer converts to the nearest double, so a u64 above 2^53
  // may round.
  out = n.kind == Number::Kind::Unsigned ? static_cast<double>(n.u)
        : n.kind == Number::Kind::Signed ? static_cast<double>(n.i)
                                         : n.d;
  return {};
}

namespace {

// Marks a value kept as its text (see parse_for_records).
constexpr std::uint64_t kKeptText = 0x6a;

// Marks the kept text with a binary subtype so is_kept_text can tell it from ordinary binary data.
Json kept_text(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kKeptText);
}

bool is_kept_text(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kKeptText;
}

// Takes the value ahead as text, checking only its syntax.
bool take_as_text(Parser& p, Json& slot) {
  // skip checks the syntax, then the bytes between the two offsets become the kept text.
  const std::size_t start = p.offset();
  if (!p.skip()) return false;
  slot = kept_text(p.text().substr(start, p.offset() - start));
  return true;
}

// Built with a stack of its own, so a deep value costs no recursion here. With
// `keep_text`, a value a Json cannot hold is kept as its text instead of failing.
Status build(Parser& p, Json& out, bool keep_text) {
  // open holds pointers to the containers being filled, innermost last. Only the innermost
  // container gains elements; a parent's push_back happens after its child is popped, so the
  // ancestor pointers stay valid.
  std::vector<Json*> open;
  Json* slot = &out;
  std::string_view key;
  for (;;) {
    const Token token = p.peek();
    switch (token) {
      case Token::Null:
      case Token::True:
      case Token::False:
        if (!p.take_literal()) return p.failure();
        *slot = token == Token::Null ? Json(nullptr) : Json(token == Token::True);
        break;
      case Token::Number: {
        if (keep_text) {
          if (!take_as_text(p, *slot)) return p.failure();
          const auto text = slot->get_binary();
          // Re-parses the kept number with its own Parser. If it reads as a number, it becomes an
          // ordinary Json; otherwise the text stays, and p is unaffected either way.
          Parser number(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
          Number n;
          // Beyond the range of a double: stays text.
          if (number.peek() == Token::Number && number.take_number(n)) *slot = number_json(n);
          break;
        }
        Number n;
        if (!p.take_number(n)) return p.failure();
        *slot = number_json(n);
        break;
      }
      case Token::String: {
        std::string s;
        if (!p.take_string(s)) return p.failure();
        *slot = std::move(s);
        break;
      }
      case Token::Array:
      case Token::Object: {
        // open.size() counts the enclosing containers. With 128 open, a further "[" fails
        // "recursion limit exceeded" in parse, while parse_for_records keeps it whole as text.
        if (open.size() >= kMaxDepth) {
          if (!keep_text) return p.at_next("recursion limit exceeded");
          if (!take_as_text(p, *slot)) return p.failure();
          break;
        }
        if (token == Token::Array) {
          p.open_array();
          *slot = Json::array();
        } else {
          p.open_object();
          *slot = Json::object();
        }
        open.push_back(slot);
        break;
      }
      case Token::Bad:
      case Token::End:
        return p.unexpected();
    }
    // The slot of the next value, closing the finished containers.
    for (;;) {
      if (open.empty()) return {};
      Json& top = *open.back();
      if (top.is_object()) {
        if (p.next_key(key)) {
          // A repeated key lands on the same member and resets it, so the later value replaces the
          // earlier one.
          slot = &top[std::string(key)];
          *slot = Json();
          break;
        }
      } else if (p.next_item()) {
        top.push_back(Json());
        slot = &top.back();
        break;
      }
      // next_key and next_item return false both at the container's end and on a syntax failure.
      // failure_set tells the two apart, and only the end pops the container.
      if (p.failure_set()) return p.failure();
      open.pop_back();
    }
  }
}

// At most kMaxDepth deep below the kept texts, so the recursion is bounded.
void write_for_records(std::string& out, const Json& value) {
  // Recurses once per container level. Kept texts are appended byte for byte, and every other
  // value is written by dump.
  if (is_kept_text(value)) {
    const auto& text = value.get_binary();
    out.append(text.begin(), text.end());
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ',';
      first = false;
      write_for_records(out, item);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      write_string(out, it.key());
      out += ':';
      write_for_records(out, it.value());
    }
    out += '}';
  } else {
    out += dump(value);
  }
}

}  // namespace

Status read_value(const Value& v, Json& out) {
  return build(v.parser(), out, false);
}

// ---- RecordReader --------------------------------------------------------

RecordReader& RecordReader::add(std::string_view key, bool required, void* out, Thunk read, AnyFn fn) {
  // Slots are stored in call order, which is also the order the array form reads the fields in. A
  // slot's index is its bit in read_object's seen mask.
  if (count_ < kMaxFields) slots_[count_++] = Slot{key, required, out, read, fn};
  return *this;
}

std::string RecordReader::expected() const {
  return fmt::format("struct {}", name_);
}

Status RecordReader::finish() {
  Parser& p = value_.parser();
  const Token t = p.peek();
  if (t == Token::Object) return read_object(p);
  // An array is read positionally unless objects_only was set. Every other token fails as a type
  // named "struct <name>".
  if (t == Token::Array && !objects_only_) return read_array(p);
  return value_.invalid_type(expected());
}

Status RecordReader::read_object(Parser& p) {
  p.open_object();
  std::uint32_t seen = 0;
  std::set<std::string, std::less<>> others;
  std::string_view key;
  while (p.next_key(key)) {
    std::size_t i = 0;
    while (i < count_ && slots_[i].key != key) ++i;
    if (i < count_) {
      // The failure is placed at the end of the repeated key, before its value is read.
      if ((seen & (1u << i)) != 0) return Failure{fmt::format("duplicate field `{}`", key), p.key_end()};
      seen |= 1u << i;
      if (auto s = slots_[i].read(value_, slots_[i].out, slots_[i].fn); !s.ok()) return s;
      continue;
    }
    // Unknown keys are remembered only under every_key_once, so by default a repeated unknown key
    // is skipped each time.
    if (every_key_once_ && !others.emplace(key).second) {
      return Failure{fmt::format("duplicate field `{}`", shortened(key)), p.key_end()};
    }
    if (!p.skip()) return p.failure();
  }
  if (p.failure_set()) return p.failure();
  for (std::size_t i = 0; i < count_; ++i) {
    // Checked after the closing brace, so a missing field is reported at the object's end.
    if (slots_[i].required && (seen & (1u << i)) == 0) return p.here(fmt::format("missing field `{}`", slots_[i].key));
  }
  return {};
}

Status RecordReader::read_array(Parser& p) {
  p.open_array();
  std::size_t taken = 0;
  for (; taken < count_; ++taken) {
    if (!p.next_item()) {
      if (p.failure_set()) return p.failure();
      // Trailing optional fields may be absent. Example: with four slots, three elements and a
      // required fourth, the failure reads "invalid length 3, expected struct Team with 4
      // elements", where the 4 comes from fields_.
      for (std::size_t i = taken; i < count_; ++i) {
        if (slots_[i].required) {
          return p.here(fmt::format("invalid length {}, expected {} with {} elements", taken, expected(), fields_));
        }
      }
      return {};
    }
    if (auto s = slots_[taken].read(value_, slots_[taken].out, slots_[taken].fn); !s.ok()) return s;
  }
  std::size_t total = taken;
  // Extra elements are counted and skipped, so the length is reported only after the array is
  // complete. Six elements for four fields give "invalid length 6, expected fewer elements in
  // array".
  while (p.next_item()) {
    ++total;
    if (!p.skip()) return p.failure();
  }
  if (p.failure_set()) return p.failure();
  if (total > count_) return p.here(fmt::format("invalid length {}, expected fewer elements in array", total));
  return {};
}

// ---- documents -----------------------------------------------------------

std::string locate(std::string_view text, const Failure& failure) {
  return failure.message + position_suffix(text, failure.offset);
}

namespace {

// p.finish fails when anything but whitespace follows the value. The failure text gets its line
// and column from locate.
Result<Json> parse_document(std::string_view text, bool keep_text) {
  Parser p(text);
  Json out;
  Status s = build(p, out, keep_text);
  if (s.ok() && !p.finish()) s = p.failure();
  if (!s.ok()) return fail(locate(text, s.failure()));
  return out;
}

}  // namespace

Result<Json> parse(std::string_view text) {
  return parse_document(text, false);
}

Result<Json> parse_for_records(std::string_view text) {
  return parse_document(text, true);
}

// Output is compact. Members come in the Json's own key order, which is the order read_parsed then
// sees them in.
std::string text_for_records(const Json& value) {
  std::string out;
  write_for_records(out, value);
  return out;
}

}  // namespace murmo::base::json
