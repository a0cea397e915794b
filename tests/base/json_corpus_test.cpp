// A corpus of texts for the strict readers: each row is a text, the reader it
// goes to and what comes out (the record written back, or the failure text).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "api/records.h"
#include "base/json.h"
#include "commands/settings_update.h"
#include "settings/settings.h"
#include "update/update_check.h"

namespace murmo {
namespace {

// kUser and kUsage hold only the keys the account reader requires, so kAccountOut shows every
// default that the writer fills in.
const std::string kUser = R"({"id":1,"name":"n","email":"e"})";
const std::string kUsage =
    R"({"free_seconds_used_this_month":1,"free_seconds_allowance":2,"remaining_free_seconds":3})";
// An account with an empty plan object. Many rows splice kAccount.substr(1) after their own
// leading keys, which drops its opening brace.
const std::string kAccount = R"({"user":)" + kUser + R"(,"plan":{},"usage":)" + kUsage + "}";
// The text serialize_account writes for kAccount: the user gains store_transcripts false, team and
// membership are null, the empty plan comes out as tier free with zeros and nulls, and usage gains
// its member fields.
const std::string kAccountOut =
    R"({"user":{"id":1,"name":"n","email":"e","store_transcripts":false},"team":null,"membership":null,)"
    R"("plan":{"tier":"free","on_pro":false,"pro_renews_at":null,"pro_on_grace_period":false,"pro_ends_at":null,)"
    R"("credit_balance_cents":0,"payg_grace_active":false},"usage":{"free_seconds_used_this_month":1,)"
    R"("free_seconds_allowance":2,"remaining_free_seconds":3,"member_monthly_limit_seconds":null,)"
    R"("member_seconds_used_this_month":0,"member_remaining_seconds":null}})";

// The expected output for a settings text that sets only the model, built by the same serializer
// the reader's output goes through, so no row has to spell out the defaults.
std::string settings_out(const std::string& model) {
  settings::Settings s;
  s.model = model;
  return settings::serialize_settings(s);
}

// `depth` arrays (or objects under the key "k") around `inner`.
std::string nested(std::size_t depth, bool objects, const std::string& inner = "1") {
  std::string out;
  // Each level adds at most six characters, five for the opening {"k": and one for its closer;
  // nested(2, true) gives {"k":{"k":1}}.
  out.reserve(depth * 6 + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += objects ? R"({"k":)" : "[";
  out += inner;
  out.append(depth, objects ? '}' : ']');
  return out;
}

// Turns a typed reader and a writer into one text-to-text function that returns the written record
// on success and the failure message otherwise, so every row compares a single string.
template <class T>
std::function<std::string(std::string_view)> reader(std::function<std::string(const T&)> write) {
  return [write](std::string_view text) {
    auto read = base::json::read_text<T>(text);
    return read ? write(*read) : read.error().message();
  };
}

const std::map<std::string, std::function<std::string(std::string_view)>>& readers() {
  // Built once on the first call and kept afterwards; the rows pick a reader by these names.
  static const std::map<std::string, std::function<std::string(std::string_view)>> all = {
      {"Account", reader<api::Account>(api::serialize_account)},
      {"Settings",
       reader<settings::Settings>([](const settings::Settings& s) { return settings::serialize_settings(s); })},
      {"SettingsPatch", reader<commands::SettingsPatch>([](const commands::SettingsPatch& p) {
         // Absent fields print as -, so {"autostart":true} gives "- true".
         return p.model.value_or("-") + " " + (p.autostart ? (*p.autostart ? "true" : "false") : "-");
       })},
      {"Manifest",
       [](std::string_view text) {
         // The manifest goes through decode_manifest rather than read_text, so its failure text
         // carries the "decode manifest: " prefix seen in the last row.
         auto m = update::decode_manifest(text);
         if (!m) return m.error().message();
         std::string out;
         // Lists each platform as name=version, with a trailing space after each.
         for (const auto& [name, entry] : m->platforms) out += name + "=" + entry.version + " ";
         return out;
       }},
  };
  return all;
}

TEST(JsonCorpus, ReadersAnswerEachText) {
  struct Case {
    const char* reader;
    std::string text;
    std::string result;
  };
  // Ten thousand levels deep. These appear only in skipped values, which have no depth bound,
  // whereas a value that is kept fails once the parser's recursion limit is reached.
  const std::string deep_list = nested(10000, false);
  const std::string deep_map = nested(10000, true);
  // Worked positions: the trailing x sits two columns past the end of kAccount, and for the
  // repeated plan the column is six past kAccount's size, at the key's closing quote, because the
  // last brace was cut before the comma.
  const Case cases[] = {
      // The first failure in the text ends the read; the rest is never looked at.
      {"Account", R"({"user": 5, "plan": {)",
       "invalid type: integer `5`, expected struct UserSummary at line 1 column 10"},
      {"Account", R"({"user": {"id": "1", "name": )", "invalid type: string \"1\", expected u64 at line 1 column 19"},
      {"Account", R"({"plan": {"tier": 7}, "user": 5, "usage": [)",
       "invalid type: integer `7`, expected a string at line 1 column 19"},
      {"Account", R"({"user": {"id": 1, "name": "n", "email": "e", "id": 2}, "plan": {)",
       "duplicate field `id` at line 1 column 50"},
      {"Account", R"({"usage": null, "user": {"id": 1, "name": "n", "email": "e"}, "plan": {})",
       "invalid type: null, expected struct Usage at line 1 column 14"},
      {"Account", kAccount + " x", "trailing characters at line 1 column " + std::to_string(kAccount.size() + 2)},
      {"Account", kAccount.substr(0, kAccount.size() - 1) + R"(,"plan":{}})",
       "duplicate field `plan` at line 1 column " + std::to_string(kAccount.size() + 6)},
      // Unknown keys are skipped with their values, however deep; a repeated one is no field and no failure.
      {"Account", kAccount, kAccountOut},
      {"Account", R"({"x":)" + deep_list + "," + kAccount.substr(1), kAccountOut},
      {"Account", R"({"x":)" + deep_map + "," + kAccount.substr(1), kAccountOut},
      {"Account", R"({"x":1,"x":[2],)" + kAccount.substr(1), kAccountOut},
      {"Account",
       R"({"user":{"x":)" + deep_map + R"(,"id":1,"name":"n","email":"e"},"plan":{},"usage":)" + kUsage + "}",
       kAccountOut},
      // A skipped value must still be JSON.
      {"Account", R"({"x":[[[1,]]],)" + kAccount.substr(1), "trailing comma at line 1 column 11"},
      {"Account", R"({"x":)" + std::string(10000, '['), "EOF while parsing a list at line 1 column 10005"},
      {"Account", R"({"x":{"a" 1},)" + kAccount.substr(1), "expected `:` at line 1 column 11"},
      // The settings file: any key at most once, unknown values skipped however deep.
      {"Settings", R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"Settings", R"({"theme":"x","model":"m","theme":"y"})", "duplicate field `theme` at line 1 column 32"},
      {"Settings", R"({"model":"m","model":"m"})", "duplicate field `model` at line 1 column 20"},
      {"Settings", R"({"a":1,"b":2,"model":"m"})", settings_out("m")},
      {"Settings", R"({"deep":)" + deep_list + R"(,"model":"m"})", settings_out("m")},
      {"Settings", R"({"model":"m","deep":)" + deep_map + "}", settings_out("m")},
      {"Settings", R"({"model": 5, "x": {)", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {"Settings", R"(["u", 5, {)", "invalid type: integer `5`, expected a string at line 1 column 7"},
      // A patch is an object only; its other keys are skipped however deep.
      {"SettingsPatch", R"({"model":"m","x":)" + deep_list + "}", "m -"},
      {"SettingsPatch", R"({"autostart":true})", "- true"},
      {"SettingsPatch", "[]", "invalid type: sequence, expected struct SettingsPatch at line 1 column 2"},
      {"SettingsPatch", R"(["m"])", "invalid type: sequence, expected struct SettingsPatch at line 1 column 5"},
      // The manifest: a platform named twice takes its later entry, after both were read.
      {"Manifest", R"({"platforms":{"linux":{"version":"2","download_url":"u","x":)" + deep_map + "}}}", "linux=2 "},
      {"Manifest", R"({"platforms":{"linux":{"version":5,"download_url":"u"},"linux":)",
       "decode manifest: invalid type: integer `5`, expected a string at line 1 column 34"},
  };
  // Traces are cut to 120 characters because the deep rows run past ten thousand; readers().at
  // throws std::out_of_range for a name that is not in the map.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + ": " + c.text.substr(0, 120));
    EXPECT_EQ(readers().at(c.reader)(c.text), c.result);
  }
}

}  // namespace
}  // namespace murmo
