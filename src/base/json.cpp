#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/utf8.h"

namespace murmo::json {

struct Member;
struct Repeat;
struct Node {
  std::size_t end = 0;
  std::vector<Node> items;
  std::vector<Member> members;
  std::vector<Repeat> repeats;  // later occurrences of a key, in text order
};
struct Member {
  std::string key;
  Node node;
};
// A key's second or later occurrence and its value, kept apart from the first.
struct Repeat {
  std::string key;
  std::size_t offset = 0;  // just past the key
  std::unique_ptr<Json> json = std::make_unique<Json>();
  std::unique_ptr<Node> node = std::make_unique<Node>();
};

namespace {

// Nesting deeper than this is refused; nothing we read comes close.
constexpr std::size_t kMaxDepth = 128;

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Counts how many bytes nlohmann's lexer has pulled, so events know where they are.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* base, std::size_t* consumed) : p_(p), base_(base), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_;
  const char* base_;
  std::size_t* consumed_;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the Json tree and the position tree from nlohmann's parse events.
class Builder {
 public:
  Builder(std::string_view text, const std::size_t* consumed, Document::Keys keys, Json& root, Node& root_node)
      : text_(text), consumed_(consumed), keys_(keys), root_(root), root_node_(root_node) {}

  bool null() { return scalar(Json(nullptr), *consumed_); }
  bool boolean(bool v) { return scalar(Json(v), *consumed_); }
  bool number_integer(std::int64_t v) {
    const std::size_t end = number_end();
    // "-0" is kept as the fraction -0.0, so that it never passes for an integer.
    if (v == 0 && end >= 2 && text_.substr(end - 2, 2) == "-0") return scalar(Json(-0.0), end);
    return scalar(Json(v), end);
  }
  bool number_unsigned(std::uint64_t v) { return scalar(Json(v), number_end()); }
  bool number_float(double v, const std::string&) { return scalar(Json(v), number_end()); }
  bool string(std::string& v) { return scalar(Json(std::move(v)), *consumed_); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& top = stack_.back();
    auto& object = top.json->get_ref<Json::object_t&>();
    if (keys_ == Document::Keys::Last) {
      next_json_ = &object[k];
      *next_json_ = Json();
      next_node_ = nullptr;
      return true;
    }
    if (!object.contains(k)) {
      next_json_ = &object[k];
      top.node->members.push_back(Member{k, Node{}});
      next_node_ = &top.node->members.back().node;
      return true;
    }
    // The first value stays where readers look; the repeated one is kept aside.
    top.node->repeats.push_back(Repeat{k, *consumed_});
    next_json_ = top.node->repeats.back().json.get();
    next_node_ = top.node->repeats.back().node.get();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = describe_syntax_error(ex.what());
    error_offset_ = *consumed_;
    return false;
  }

  const std::string& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  struct Frame {
    Json* json;
    Node* node;  // null where positions are not kept
  };

  std::pair<Json*, Node*> slot() {
    if (stack_.empty()) return {&root_, &root_node_};
    Frame& top = stack_.back();
    if (top.json->is_array()) {
      top.json->get_ref<Json::array_t&>().emplace_back();
      if (top.node == nullptr) return {&top.json->back(), nullptr};
      top.node->items.emplace_back();
      return {&top.json->back(), &top.node->items.back()};
    }
    return {next_json_, next_node_};
  }

  bool scalar(Json v, std::size_t end) {
    auto [j, n] = slot();
    *j = std::move(v);
    if (n != nullptr) n->end = end;
    return true;
  }

  bool open(Json empty) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      error_offset_ = *consumed_;
      return false;
    }
    auto [j, n] = slot();
    *j = std::move(empty);
    stack_.push_back(Frame{j, n});
    return true;
  }

  bool close() {
    if (stack_.back().node != nullptr) stack_.back().node->end = *consumed_;
    stack_.pop_back();
    return true;
  }

  // Where the number just read ends. The lexer reads one byte past a number to
  // see where it ends, and that byte may itself look like part of one ("01",
  // "1-"), so the number is measured from its first byte by the JSON grammar.
  // At the top level this decides whether anything trails it.
  std::size_t number_end() const {
    std::size_t end = std::min(*consumed_, text_.size());
    if (end > 0 && !is_number_char(text_[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && is_number_char(text_[start - 1])) --start;
    return start + json_number_length(text_.substr(start, end - start));
  }

  // Bytes of the longest JSON number at the start of `s`:
  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  static std::size_t json_number_length(std::string_view s) {
    auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (!digit(i)) return 0;
    if (s[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    if (i < s.size() && s[i] == '.' && digit(i + 1)) {
      i += 2;
      while (digit(i)) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (digit(j)) {
        i = j + 1;
        while (digit(i)) ++i;
      }
    }
    return i;
  }

  std::string describe_syntax_error(std::string what) const {
    if (what.find("unexpected end of input") != std::string::npos ||
        what.find("missing closing quote") != std::string::npos) {
      if (stack_.empty()) return "EOF while parsing a value";
      return stack_.back().json->is_object() ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    std::size_t start = what.find("column ");
    start = what.find(": ", start == std::string::npos ? 0 : start);
    if (start == std::string::npos) {
      start = what.find("] ");
      start = start == std::string::npos ? 0 : start + 2;
    } else {
      start += 2;
    }
    std::string text = what.substr(start);
    // The lexer quotes the raw bytes it read; they may be anything.
    if (std::size_t raw = text.find("; last read: "); raw != std::string::npos) {
      std::size_t rest = text.find("; expected ", raw);
      text.erase(raw, rest == std::string::npos ? std::string::npos : rest - raw);
    }
    return text;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  Document::Keys keys_;
  Json& root_;
  Node& root_node_;
  std::vector<Frame> stack_;
  Json* next_json_ = nullptr;
  Node* next_node_ = nullptr;
  std::string error_;
  std::size_t error_offset_ = 0;
};

template <class T>
Status read_integer(const Value& v, T& out, std::string_view name) {
  const Json& j = v.json();
  if (j.is_number_unsigned()) {
    const auto x = j.get<std::uint64_t>();
    if (x > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return v.invalid_value(name);
    out = static_cast<T>(x);
    return {};
  }
  if (j.is_number_integer()) {
    const auto x = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<T>::max()) return v.invalid_value(name);
    } else {
      if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) return v.invalid_value(name);
    }
    out = static_cast<T>(x);
    return {};
  }
  return v.invalid_type(name);
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth < 0 ? 0 : depth) * 2, ' ');
}

}  // namespace

// ---- Value ---------------------------------------------------------------

std::size_t Value::end() const {
  return node_ != nullptr ? node_->end : 0;
}

std::optional<Value> Value::member(std::string_view key) const {
  if (!json_->is_object()) return std::nullopt;
  auto it = json_->find(std::string(key));
  if (it == json_->end()) return std::nullopt;
  const Node* node = nullptr;
  if (node_ != nullptr) {
    for (const Member& m : node_->members) {
      if (m.key == key) {
        node = &m.node;
        break;
      }
    }
  }
  return Value(*it, node);
}

std::optional<std::size_t> Value::repeated(std::string_view key) const {
  if (node_ == nullptr) return std::nullopt;
  for (const Repeat& r : node_->repeats) {
    if (r.key == key) return r.offset;
  }
  return std::nullopt;
}

std::vector<Value> Value::repeats(std::string_view key) const {
  std::vector<Value> out;
  if (node_ == nullptr) return out;
  for (const Repeat& r : node_->repeats) {
    if (r.key == key) out.emplace_back(*r.json, r.node.get());
  }
  return out;
}

std::size_t Value::size() const {
  return json_->is_array() ? json_->size() : 0;
}

Value Value::item(std::size_t index) const {
  const Node* node = node_ != nullptr && index < node_->items.size() ? &node_->items[index] : nullptr;
  return Value((*json_)[index], node);
}

std::string Value::describe() const {
  const Json& j = *json_;
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", j.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", j.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump(j));
    case Json::value_t::string:
      return "string " + quote_debug(j.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "a value";
  }
}

Failure Value::invalid_type(std::string_view expected) const {
  return fail(fmt::format("invalid type: {}, expected {}", describe(), expected));
}

Failure Value::invalid_value(std::string_view expected) const {
  return fail(fmt::format("invalid value: {}, expected {}", describe(), expected));
}

// ---- value readers -------------------------------------------------------

Status read_value(const Value& v, std::string& out) {
  if (!v.json().is_string()) return v.invalid_type("a string");
  out = v.json().get_ref<const std::string&>();
  return {};
}

Status read_value(const Value& v, bool& out) {
  if (!v.json().is_boolean()) return v.invalid_type("a boolean");
  out = v.json().get<bool>();
  return {};
}

Status read_value(const Value& v, std::uint64_t& out) {
  return read_integer(v, out, "u64");
}
Status read_value(const Value& v, std::int64_t& out) {
  return read_integer(v, out, "i64");
}
Status read_value(const Value& v, std::uint32_t& out) {
  return read_integer(v, out, "u32");
}
Status read_value(const Value& v, std::int32_t& out) {
  return read_integer(v, out, "i32");
}
Status read_value(const Value& v, std::uint16_t& out) {
  return read_integer(v, out, "u16");
}
Status read_value(const Value& v, std::int16_t& out) {
  return read_integer(v, out, "i16");
}
Status read_value(const Value& v, std::uint8_t& out) {
  return read_integer(v, out, "u8");
}

Status read_value(const Value& v, double& out) {
  if (!v.json().is_number()) return v.invalid_type("f64");
  out = v.json().get<double>();
  return {};
}

Status read_value(const Value& v, Json& out) {
  out = v.json();
  return {};
}

// ---- RecordReader --------------------------------------------------------

RecordReader::RecordReader(const Value& value, std::string_view name, std::size_t fields)
    : value_(value), expected_(fmt::format("struct {}", name)), fields_(fields) {
  if (!value.json().is_object() && !value.json().is_array()) {
    shape_ok_ = false;
    failure_ = value.invalid_type(expected_);
  }
}

std::optional<Value> RecordReader::next(std::string_view key, bool is_required) {
  if (!shape_ok_) return std::nullopt;
  const std::size_t index = index_++;
  if (value_.json().is_array()) {
    if (index < value_.size()) return value_.item(index);
    if (is_required && !missing_) {
      missing_ = value_.fail(
          fmt::format("invalid length {}, expected {} with {} elements", value_.size(), expected_, fields_));
    }
    return std::nullopt;
  }
  if (auto at = value_.repeated(key)) note(Failure{fmt::format("duplicate field `{}`", key), *at});
  std::optional<Value> member = value_.member(key);
  if (!member && is_required && !missing_) missing_ = value_.fail(fmt::format("missing field `{}`", key));
  return member;
}

void RecordReader::note(Status status) {
  if (!status.ok() && (!failure_ || status.failure().offset < failure_->offset)) failure_ = std::move(status).failure();
}

Status RecordReader::finish() {
  if (shape_ok_ && value_.json().is_array() && value_.size() > index_) {
    note(value_.fail(fmt::format("invalid length {}, expected fewer elements in array", value_.size())));
  }
  if (failure_) return *failure_;
  if (missing_) return *missing_;
  return {};
}

// ---- Document ------------------------------------------------------------

Document::Document() : node_(std::make_unique<Node>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const {
  return Value(json_, node_.get());
}

std::string Document::locate(const Failure& failure) const {
  return failure.message + position_suffix(text_, failure.offset);
}

Result<Document> Document::parse(std::string_view text, Keys keys) {
  Document doc;
  doc.text_ = std::string(text);
  const std::string_view own = doc.text_;
  // The lexer would skip a byte-order mark; it is not JSON white space.
  if (own.starts_with("\xEF\xBB\xBF")) return fail("expected value" + position_suffix(own, 1));

  std::size_t consumed = 0;
  Builder builder(own, &consumed, keys, doc.json_, *doc.node_);
  CountingIterator first(own.data(), own.data(), &consumed);
  CountingIterator last(own.data() + own.size(), own.data(), &consumed);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& e) {
    return fail(fmt::format("{}{}", e.what(), position_suffix(own, consumed)));
  }
  if (!ok) {
    std::string message = builder.error().empty() ? "invalid JSON" : builder.error();
    return fail(message + position_suffix(own, builder.error_offset()));
  }
  std::size_t rest = doc.node_->end;
  while (rest < own.size() && is_json_space(own[rest])) ++rest;
  if (rest < own.size()) return fail("trailing characters" + position_suffix(own, rest + 1));
  return doc;
}

Result<Json> parse(std::string_view text) {
  auto doc = Document::parse(text, Document::Keys::Last);
  if (!doc) return fail(doc.error());
  return std::move(*doc).take_json();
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

// ---- writers -------------------------------------------------------------

void write_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8::sequence_length(text.substr(i));
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void write_key(std::string& out, std::string_view key) {
  if (!out.empty() && out.back() != '{') out += ',';
  write_string(out, key);
  out += ':';
}

void write_bool_field(std::string& out, std::string_view key, bool value) {
  write_key(out, key);
  out += value ? "true" : "false";
}

void write_u64_field(std::string& out, std::string_view key, std::uint64_t value) {
  write_key(out, key);
  out += fmt::format("{}", value);
}

void write_i64_field(std::string& out, std::string_view key, std::int64_t value) {
  write_key(out, key);
  out += fmt::format("{}", value);
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) {
  out_ += '{';
}

ObjectWriter& ObjectWriter::field(std::string_view key, std::string_view value) {
  write_key(out_, key);
  write_string(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, bool value) {
  write_bool_field(out_, key, value);
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, double value) {
  write_key(out_, key);
  out_ += dump(Json(value));
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, const std::vector<std::string>& values) {
  write_key(out_, key);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_ += ',';
    write_string(out_, values[i]);
  }
  out_ += ']';
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, const Json& value) {
  write_key(out_, key);
  out_ += dump(value);
  return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view key) {
  write_key(out_, key);
  out_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json_text) {
  write_key(out_, key);
  out_ += json_text;
  return *this;
}

void ObjectWriter::close() {
  if (!closed_) out_ += '}';
  closed_ = true;
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        out += c;
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          newline(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        newline(out, --depth);
        out += c;
        break;
      case ',':
        out += ',';
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        if (!is_json_space(c)) out += c;
    }
  }
  return out;
}

}  // namespace murmo::json
