/*
 * Tests the JSON layer from text to record and back. Two small records, Inner and Sample, are read
 * through RecordReader with every kind of field, from objects and from the positional array form,
 * and their failure texts are pinned with line and column. Alongside this the tests check parse
 * and its recursion limit, read_parsed on an already parsed Json, the exact number grammar,
 * ObjectWriter with the free field writers, the pretty printer and quote_debug. Positions in
 * messages mostly point at the last character of the offending value or key.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace murmo::base::json::testing_records {

// A record with every kind of field the reader offers.
struct Inner {
  std::uint64_t id = 0;
  std::string name;
};

struct Sample {
  Inner inner;
  std::optional<Inner> maybe;
  std::uint32_t count = 0;
  std::int32_t delta = 0;
  bool flag = true;
  std::vector<std::string> tags;
  std::optional<std::uint32_t> limit;
};

// The name appears in messages such as "expected struct Inner with 2 elements", and 2 is the
// element count of the array form; the order of the calls gives each field its array position.
Status read_value(const Value& v, Inner& out) {
  RecordReader r(v, "Inner", 2);
  r.required("id", out.id);
  r.required("name", out.name);
  return r.finish();
}

Status read_value(const Value& v, Sample& out) {
  // Seven fields in call order, so [[1,"a"],null,4] fills inner, maybe and count.
  RecordReader r(v, "Sample", 7);
  r.required("inner", out.inner);
  r.field("maybe", out.maybe);
  r.required("count", out.count);
  r.field("delta", out.delta);
  r.field("flag", out.flag);
  r.field("tags", out.tags);
  r.field("limit", out.limit);
  return r.finish();
}

}  // namespace murmo::base::json::testing_records

namespace murmo::base::json {
namespace {

using testing_records::Sample;

// Unknown keys are skipped at any level, here zzz at the top and extra inside inner; each field
// that is not named keeps its default, so flag stays true.
TEST(JsonReadText, ReadsObjectsWithDefaultsAndSkipsUnknownKeys) {
  auto s = read_text<Sample>(R"({"zzz":[1,{"a":null}],"inner":{"id":7,"name":"n","extra":{}},"count":3})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->inner.id, 7u);
  EXPECT_EQ(s->inner.name, "n");
  EXPECT_FALSE(s->maybe);
  EXPECT_EQ(s->count, 3u);
  EXPECT_EQ(s->delta, 0);
  EXPECT_TRUE(s->flag);
  EXPECT_TRUE(s->tags.empty());
  EXPECT_FALSE(s->limit);
}

// Only three of the seven positions are given. The failure rows show that the array may end once
// the required count position is filled; later fields keep their defaults.
TEST(JsonReadText, ReadsTheArrayForm) {
  auto s = read_text<Sample>(R"([[1,"a"],null,4])");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->inner.name, "a");
  EXPECT_EQ(s->count, 4u);
  EXPECT_TRUE(s->flag);
}

// Worked position: in the 1.5 row the value spans columns 38 to 40, and the message gives 40, its
// last character. 1e3 and -0 count as floating point even though they are whole, and are shown as
// 1000.0 and -0.0.
TEST(JsonReadText, FailureTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"count":1})", "missing field `inner` at line 1 column 11"},
      {R"({"inner":{"id":1,"name":"a"},"count":1,"count":2})", "duplicate field `count` at line 1 column 46"},
      {R"({"inner":{"id":1,"name":"a","name":"b"},"count":1})", "duplicate field `name` at line 1 column 34"},
      {R"({"inner":null,"count":1})", "invalid type: null, expected struct Inner at line 1 column 13"},
      {R"({"inner":{"id":-1,"name":"a"},"count":1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"inner":{"id":1,"name":"a"},"count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 47"},
      {R"({"inner":{"id":1,"name":"a"},"count":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 40"},
      {R"({"inner":{"id":1,"name":"a"},"count":1e3})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 40"},
      {R"({"inner":{"id":1,"name":"a"},"count":-0})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 39"},
      {R"({"inner":{"id":1,"name":"a"},"count":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 40"},
      {R"({"inner":{"id":1,"name":"a"},"count":1,"delta":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 57"},
      {R"({"inner":{"id":1,"name":"a"},"count":1,"flag":null})",
       "invalid type: null, expected a boolean at line 1 column 50"},
      {R"({"inner":{"id":1,"name":"a"},"count":1,"tags":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 49"},
      {R"({"inner":{"id":1,"name":"a"},"count":1,"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 48"},
      {R"({"inner":{"id":1,"name":"a"},"count":1,"limit":true})",
       "invalid type: boolean `true`, expected u32 at line 1 column 51"},
      {R"({"inner":{"id":1,"name":{}},"count":1})", "invalid type: map, expected a string at line 1 column 26"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      // The first failure in the text wins, and wrong values come before missing fields.
      {R"({"flag":1,"count":"x"})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"count":"x","flag":1})", "invalid type: string \"x\", expected u32 at line 1 column 12"},
      {R"({"inner":{"id":1,"name":"a"},"count":"x","count":1})",
       "invalid type: string \"x\", expected u32 at line 1 column 40"},
      {R"([[1,"a"]])", "invalid length 1, expected struct Sample with 7 elements at line 1 column 9"},
      {R"([[1,"a"],null,1,0,true,[],null,5])",
       "invalid length 8, expected fewer elements in array at line 1 column 33"},
      {R"([[1],null,1])", "invalid length 1, expected struct Inner with 2 elements at line 1 column 4"},
      // Syntax.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[[1,", "EOF while parsing a list at line 1 column 4"},
      {R"({"inner":"ab)", "EOF while parsing an object at line 1 column 12"},
      {"{\"inner\":[1,\"a\"],\"count\":1}\n x", "trailing characters at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = read_text<Sample>(c.text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
  }
}

// Each text breaks the grammar in a different way, including a raw control byte and a 0xff byte
// inside a string and 1e400, which is beyond a double's range. Each message must give a position,
// must not carry the JSON library's exception text and must not echo the 0xff byte.
TEST(JsonReadText, SyntaxErrorsNameLineAndColumn) {
  const char* cases[] = {"{\"a\" 1}",        "{\"a\":tru}", "[1 2]", "{\"a\":\"\x01\"}",
                         "{\"a\":\"\xff\"}", "nul",         "{,}",   "1e400"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto s = read_text<Sample>(text);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(" at line 1 column "), std::string::npos) << s.error().message();
    EXPECT_EQ(s.error().message().find("json.exception"), std::string::npos) << s.error().message();
    EXPECT_EQ(s.error().message().find('\xff'), std::string::npos);
  }
}

TEST(JsonReadText, DeepValuesAreBoundOnlyWhereTheyAreKept) {
  const std::string deep(100000, '[');
  auto value = parse(deep);
  ASSERT_FALSE(value);
  // Column 129 means 128 open brackets were accepted and the next one passed the limit; 100 levels
  // parse fine.
  EXPECT_EQ(value.error().message(), "recursion limit exceeded at line 1 column 129");
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));
  // A record reader meets the wrong kind long before the nesting matters.
  auto s = read_text<Sample>(deep);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "invalid type: sequence, expected u64 at line 1 column 3");
  // A skipped value has no bound at all.
  auto skipped = read_text<Sample>(R"({"zzz":)" + deep + std::string(100000, ']') + R"(,"inner":[1,"a"],"count":1})");
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(skipped->inner.name, "a");
}

TEST(JsonReadParsed, SameRulesWithoutPositionAndLaterKeyWins) {
  // parse keeps only the later "name", so read_parsed sees "b" instead of reporting a duplicate.
  auto v = parse(R"({"inner":{"id":1,"name":"a","name":"b"},"count":1})");
  ASSERT_TRUE(v) << v.error().message();
  auto s = read_parsed<Sample>(*v);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->inner.name, "b");

  auto bad = read_parsed<Sample>(Json::parse(R"({"inner":{"id":1,"name":"a"}})"));
  ASSERT_FALSE(bad);
  // A parsed Json has no positions, so the message ends at the field name.
  EXPECT_EQ(bad.error().message(), "missing field `count`");
}

TEST(JsonParse, ErrorsCarryPositions) {
  auto v = parse("{\"a\":1}\n\n  }");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "trailing characters at line 3 column 3");
  // -0 parses as a float, not an integer, which is why it fails as a u32 in the failure table.
  auto n = parse("-0");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->is_number_float());
}

TEST(JsonParse, NumbersFollowTheGrammarExactly) {
  // Refused (JSONTestSuite n_ cases): as the whole text and inside an array.
  const char* refused[] = {"01", "-01", "00",  "1-",   "1+",  "1.5-", "1e5-", "0-1", "-",     "+1",    ".5",
                           "1.", "1e",  "1e+", "2.e3", "0x1", "012",  "1 2",  "- 1", "1E+-2", "-0.0.0"};
  // Each refused text must fail alone, inside an array, and through read_text for both Json and
  // int64.
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
    EXPECT_FALSE(parse(std::string("[") + text + "]"));
    EXPECT_FALSE(read_text<Json>(text));
    EXPECT_FALSE(read_text<std::int64_t>(text));
  }
  // The parser takes 0 as a whole number and then meets 1, so 01 fails as trailing characters at
  // column 2.
  auto trailing = parse("01");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 2");

  // Accepted, with the value of the whole text.
  struct Case {
    const char* text;
    double value;
  };
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly; both sides round to the same
  // double, so this row checks that the long integer is read without failing.
  const Case accepted[] = {{"0", 0},
                           {"-0", 0},
                           {"7", 7},
                           {" 12 ", 12},
                           {"1e5", 1e5},
                           {"1E+2", 100},
                           {"-1.5e-3", -1.5e-3},
                           {"0.25", 0.25},
                           {"10\n", 10},
                           {"9007199254740993", 9007199254740993.0}};
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->get<double>(), c.value);
    auto d = read_text<double>(c.text);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(*d, c.value);
  }
  // A wrong value is still located at the number's own end.
  auto wide = read_text<std::uint8_t>("300");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "invalid value: integer `300`, expected u8 at line 1 column 3");
}

TEST(JsonWrite, ObjectWriterAndFieldWriters) {
  std::string out;
  ObjectWriter w(out);
  w.field("s", "a\"b\\c\n\x01\xff")
      .field("t", true)
      .field("u", std::uint32_t{7})
      .field("i", std::int64_t{-9})
      .field("none", std::optional<std::string>{})
      .field("some", std::optional<std::uint32_t>{3})
      .field("list", std::vector<std::string>{"x", "y"});
  w.raw("nested", "{}");
  w.close();
  EXPECT_EQ(out, R"({"s":"a\"b\\c\n\u0001)"
                 "\xEF\xBF\xBD"
                 R"(","t":true,"u":7,"i":-9,"none":null,"some":3,"list":["x","y"],"nested":{}})");
  EXPECT_TRUE(Json::accept(out));

  // The caller writes the braces, and each writer adds its key, its value and the comma between
  // fields; the extremes of u64 and i64 come out exactly.
  std::string fields = "{";
  write_bool_field(fields, "a", false);
  write_u64_field(fields, "b", std::numeric_limits<std::uint64_t>::max());
  write_i64_field(fields, "c", std::numeric_limits<std::int64_t>::min());
  fields += '}';
  EXPECT_EQ(fields, R"({"a":false,"b":18446744073709551615,"c":-9223372036854775808})");
}

TEST(JsonWrite, PrettyForm) {
  // Two-space indents, ": " after keys, empty {} and [] kept on one line, and braces, commas and
  // colons inside strings left alone.
  EXPECT_EQ(pretty(R"({"a":"x,{:}","b":null,"c":{},"d":[1,{"e":[]}]})"),
            "{\n  \"a\": \"x,{:}\",\n  \"b\": null,\n  \"c\": {},\n  \"d\": [\n    1,\n    {\n      \"e\": []\n    }\n "
            " ]\n}");
  // An escaped quote inside a string does not end it, so the } after it is not treated as
  // structure.
  EXPECT_EQ(pretty(R"({"q":"\"}"})"), "{\n  \"q\": \"\\\"}\"\n}");
}

TEST(JsonText, Quoting) {
  EXPECT_EQ(quote_debug("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
}

}  // namespace
}  // namespace murmo::base::json
