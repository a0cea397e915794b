// Compact JSON writers: members in the order given, strings escaped (invalid
// UTF-8 replaced), and the two-space pretty form of the settings file. Any thread.
//
//   std::string out;
//   base::json::ObjectWriter w(out);
//   w.field("id", t.id).field("name", t.name).field("limit", t.limit);  // nothing -> null
//   w.close();                                                        // {"id":1,"name":"x","limit":null}
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace murmo::base::json {

using Json = nlohmann::json;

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

}  // namespace murmo::base::json
