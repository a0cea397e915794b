/*
 * Checks that one field list per record drives both reading and writing: record<T> gathers
 * required and optional fields, read_record reads through that list and write_record writes in its
 * order. The read_value overloads connect Part and Whole to read_text. read_then_write reads a
 * text and writes it back, or returns the failure message prefixed with "error: ". The cases cover
 * the object and array forms, defaults, a field with its own reader, and failure texts with their
 * positions.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace murmo::base::json::testing_fields {

struct Part {
  std::uint32_t id = 0;
  std::optional<std::string> label;
};

struct Whole {
  std::string name;
  Part part;
  // Uses the same Part field list as the required part, but absent or null reads as an empty
  // optional and is written as null.
  std::optional<Part> spare;
  std::int64_t cents = 0;
  // Defaults to true, which the "fewest keys" row writes back when the key is absent.
  bool open = true;
};

// Cents as a decimal text; anything else is refused.
Status read_cents(const Value& v, std::int64_t& out) {
  // Reads the value as plain JSON first so that a read failure passes through, then accepts only a
  // string; a number or null fails at the value's position, column 37 or 40 in the cases.
  Json j;
  if (auto read = read_value(v, j); !read.ok()) return read;
  if (!j.is_string()) return v.fail("cents must be a text");
  // The text "-7" becomes -7, and the writer emits it as a bare number.
  out = std::stoll(j.get<std::string>());
  return {};
}

// clang-format off
constexpr auto kPartFields = record<Part>("Part",
    required("id", &Part::id),
    field("label", &Part::label));

// Field order sets both the key order on writing and the positions in the array form, whatever
// order the object keys arrive in.
constexpr auto kWholeFields = record<Whole>("Whole",
    required("name", &Whole::name),
    required("part", &Whole::part, kPartFields),
    field("spare", &Whole::spare, kPartFields),
    field("cents", &Whole::cents, read_cents),
    field("open", &Whole::open));
// clang-format on

Status read_value(const Value& v, Part& out) {
  // Lets read_text<Part> and the Part-typed fields of Whole find the Part list through overload
  // lookup.
  return read_record(v, out, kPartFields);
}
Status read_value(const Value& v, Whole& out) {
  return read_record(v, out, kWholeFields);
}

std::string read_then_write(const std::string& text) {
  auto whole = read_text<Whole>(text);
  return whole ? write_record(*whole, kWholeFields) : "error: " + whole.error().message();
}

TEST(JsonFields, OneListReadsAndWrites) {
  struct Case {
    const char* name;
    std::string text;
    std::string result;
  };
  // ["n"] ends before the required part position, so it fails naming all 5 elements, while a sixth
  // element is refused as too many.
  const Case cases[] = {
      {"fewest keys", R"({"name":"n","part":{"id":1}})",
       R"({"name":"n","part":{"id":1,"label":null},"spare":null,"cents":0,"open":true})"},
      {"every key, field order kept",
       R"({"open":false,"cents":"-7","spare":{"label":"s","id":2},"part":[3,"p"],"name":""})",
       R"({"name":"","part":{"id":3,"label":"p"},"spare":{"id":2,"label":"s"},"cents":-7,"open":false})"},
      {"array form", R"(["n",{"id":1},null,"5",true])",
       R"({"name":"n","part":{"id":1,"label":null},"spare":null,"cents":5,"open":true})"},
      {"required absent", R"({"part":{"id":1}})", "error: missing field `name` at line 1 column 17"},
      {"required nested absent", R"({"name":"n"})", "error: missing field `part` at line 1 column 12"},
      {"nested required absent", R"({"name":"n","part":{}})", "error: missing field `id` at line 1 column 21"},
      {"own reader refuses", R"({"name":"n","part":{"id":1},"cents":5})",
       "error: cents must be a text at line 1 column 37"},
      {"own reader on null", R"({"name":"n","part":{"id":1},"cents":null})",
       "error: cents must be a text at line 1 column 40"},
      {"optional not null", R"({"name":"n","part":{"id":1},"open":null})",
       "error: invalid type: null, expected a boolean at line 1 column 39"},
      {"repeated key", R"({"name":"n","name":"m","part":{"id":1}})",
       "error: duplicate field `name` at line 1 column 18"},
      {"array too long", R"(["n",{"id":1},null,"5",true,1])",
       "error: invalid length 6, expected fewer elements in array at line 1 column 30"},
      {"array too short", R"(["n"])",
       "error: invalid length 1, expected struct Whole with 5 elements at line 1 column 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    EXPECT_EQ(read_then_write(c.text), c.result);
  }
}

}  // namespace murmo::base::json::testing_fields
