// Bounded random-input runs of every record reader and the settings loader:
// seeded mutations of valid documents must give a record or a clear failure,
// never a crash (the sanitizer build catches memory faults).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/records.h"
#include "base/json.h"
#include "base/log.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace murmo {
namespace {

// 2,000 inputs for each reader, counted separately for each reader and for the settings loader.
constexpr int kInputsPerReader = 2000;

// Valid documents that the Mutator copies and damages. kAccount and kAuth are built from the
// smaller records.
const std::string kUser = R"({"id":1,"name":"Ada","email":"a@b.c","store_transcripts":true})";
const std::string kPlan = R"({"tier":"pro","on_pro":true,"pro_renews_at":"2026-01-01","pro_on_grace_period":false,)"
                          R"("pro_ends_at":null,"credit_balance_cents":"-250","payg_grace_active":false})";
const std::string kUsage =
    R"({"free_seconds_used_this_month":10,"free_seconds_allowance":600,"remaining_free_seconds":590,)"
    R"("member_monthly_limit_seconds":null,"member_seconds_used_this_month":0,"member_remaining_seconds":-3})";
const std::string kTeam = R"({"id":2,"name":"T","owner_id":1})";
const std::string kMembership =
    R"({"role":"owner","status":"active","monthly_usage_limit_seconds":60,"can_manage_team":true,)"
    R"("can_manage_billing":false})";
const std::string kAccount = R"({"user":)" + kUser + R"(,"team":)" + kTeam + R"(,"membership":)" + kMembership +
                             R"(,"plan":)" + kPlan + R"(,"usage":)" + kUsage + "}";
const std::string kAuth = R"({"token":"tok","token_id":9,"user":)" + kUser + R"(,"plan":)" + kPlan + "}";
const std::string kChallenge = R"({"challenge":"c","methods":["totp","recovery"]})";
const std::string kOAuth = R"({"authorization_url":"https://x/a?b=1","flow_id":"f","expires_in":600})";
const std::string kTranscribe =
    R"({"transcript":"hello \"world\"\n","duration_seconds":3,"session_id":"s","chunk_index":0,"chunk_total":1,)"
    R"("tier":"free","used_grace":false,"balance_cents":-5,"remaining_free_seconds":9})";
const std::string kSettings =
    "{\n  \"api_base_url\": \"https://murmo.example\",\n  \"record_hotkey\": \"Ctrl+Shift+Semicolon\",\n"
    "  \"input_device\": \"Mic\",\n  \"autostart\": true,\n  \"last_email\": null,\n  \"model\": \"m\"\n}";

// Makes inputs from a fixed seed, so the same seed always gives the same sequence of inputs.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed, std::vector<std::string> seeds) : rng_(seed), seeds_(std::move(seeds)) {}

  // Copies one seed document at random and damages it with 1 to 4 mutations.
  std::string next() {
    std::string s = seeds_[pick(seeds_.size())];
    const int rounds = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < rounds; ++i) mutate(s);
    return s;
  }

 private:
  // Returns a uniform index in [0, n-1]. When n is 0 it returns 0 instead of building a
  // distribution over 0 to n-1, since n-1 would wrap around.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void mutate(std::string& s) {
    // A mix of JSON punctuation, literals, keys, numbers and raw bytes that can be inserted or
    // swapped in.
    static const std::vector<std::string> tokens = {"{",
                                                    "}",
                                                    "[",
                                                    "]",
                                                    ",",
                                                    ":",
                                                    "\"",
                                                    "\\",
                                                    "null",
                                                    "true",
                                                    "false",
                                                    "-",
                                                    "0",
                                                    "-0",
                                                    "1e3",
                                                    "12.5",
                                                    "\"\"",
                                                    "\xff",
                                                    "\xC3",
                                                    std::string(1, '\0'),
                                                    " ",
                                                    "\n",
                                                    "\"id\"",
                                                    "18446744073709551616",
                                                    "-9223372036854775809",
                                                    "\"email\":\"x\",",
                                                    "\xEF\xBB\xBF",
                                                    "\\u0000",
                                                    "\\ud800",
                                                    "[[[[[[[[",
                                                    "]]]]",
                                                    "4294967296",
                                                    "2147483648"};
    // pos can equal s.size(), so an insert can land at the end. erase and resize accept that
    // position too.
    const std::size_t pos = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // insert a token
        s.insert(pos, tokens[pick(tokens.size())]);
        break;
      case 2:  // delete a range
        // erase cuts the count short at the end of the string, so up to 8 bytes go.
        s.erase(pos, pick(8) + 1);
        break;
      case 3:  // duplicate a range
        // Copies up to 24 bytes starting at pos and inserts them right there, doubling that
        // stretch.
        if (pos < s.size()) s.insert(pos, s.substr(pos, pick(24) + 1));
        break;
      case 4:  // truncate
        s.resize(pos);
        break;
      case 5: {  // splice in a piece of another document
        const std::string& other = seeds_[pick(seeds_.size())];
        // If other is empty, pick gives 0 and substr(0) is empty, so nothing is inserted.
        const std::size_t from = pick(other.size());
        s.insert(pos, other.substr(from, pick(40) + 1));
        break;
      }
      default:  // replace a token
        // Overwrites up to 6 bytes at pos with a single token, so the length can grow or shrink.
        if (pos < s.size()) s.replace(pos, pick(6) + 1, tokens[pick(tokens.size())]);
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> seeds_;
};

// "<text> at line N column M"
bool positioned(const std::string& message) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string::npos || at == 0) return false;
  const std::size_t column = message.find(" column ", at);
  if (column == std::string::npos) return false;
  const auto digits = [&](std::size_t from, std::size_t to) {
    return to > from &&
           std::all_of(message.begin() + from, message.begin() + to, [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(at + 9, column) && digits(column + 8, message.size());
}

template <class T>
struct Outcome {
  int ok = 0;
  int failed = 0;
};

// Reads every input from text and, when it parses, from a parsed value; a
// success must read back the same from its own JSON form when there is one.
template <class T>
Outcome<T> run_reader(std::uint32_t seed, const std::vector<std::string>& seeds,
                      std::function<std::string(const T&)> serialize = nullptr) {
  Mutator m(seed, seeds);
  Outcome<T> outcome;
  for (int i = 0; i < kInputsPerReader; ++i) {
    const std::string input = m.next();
    // Every failure must name its position and must not carry the JSON library's raw exception
    // text.
    auto from_text = base::json::read_text<T>(input);
    if (from_text) {
      ++outcome.ok;
      if (serialize) {
        const std::string written = serialize(*from_text);
        // When a serializer is given, writing the record, reading it back and writing it again
        // must give the same text.
        auto again = base::json::read_text<T>(written);
        EXPECT_TRUE(again) << written;
        if (again) {
          EXPECT_EQ(serialize(*again), written);
        }
      }
    } else {
      ++outcome.failed;
      const std::string& message = from_text.error().message();
      EXPECT_TRUE(positioned(message)) << message;
      EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    }
    // Reads the same input a second way, through a parsed value. Input that does not parse as JSON
    // must also have failed the text reader.
    auto parsed = base::json::parse(input);
    if (parsed) {
      auto from_value = base::json::read_parsed<T>(*parsed);
      if (!from_value) {
        EXPECT_FALSE(from_value.error().message().empty());
      }
    } else {
      EXPECT_FALSE(from_text);
    }
  }
  // Both ways out must be reachable, or the mutations are too weak or too strong.
  EXPECT_GT(outcome.ok, 0);
  // More than a quarter, that is over 500 of the 2,000 inputs, must fail.
  EXPECT_GT(outcome.failed, kInputsPerReader / 4);
  return outcome;
}

TEST(RandomInput, RecordReaders) {
  using namespace api;
  // Each reader gets its own seed value. The Account seeds include an array-shaped document as a
  // second starting point. Only Account and OAuthStartResponse are given serializers, so only
  // those two are checked for round trips.
  run_reader<Account>(1, {kAccount, "[" + kUser + ",null,null,{}," + kUsage + "]"}, serialize_account);
  run_reader<UserSummary>(2, {kUser, R"([1,"n","e"])"});
  run_reader<Team>(3, {kTeam});
  run_reader<Membership>(4, {kMembership});
  run_reader<Plan>(5, {kPlan, "{}", R"({"credit_balance_cents":12})"});
  run_reader<Usage>(6, {kUsage});
  run_reader<AuthSuccess>(7, {kAuth});
  run_reader<TwoFactorChallenge>(8, {kChallenge});
  run_reader<OAuthStartResponse>(9, {kOAuth}, serialize_oauth_start);
  run_reader<TranscribeResponse>(10, {kTranscribe});
}

TEST(RandomInput, SettingsLoader) {
  testing::TempDir temp("murmo-random");
  const std::filesystem::path& dir = temp.path();
  const std::filesystem::path path = dir / "settings.json";
  Mutator m(11, {kSettings, R"(["u","h",null,false])", "{}"});
  int loaded = 0;
  for (int i = 0; i < kInputsPerReader; ++i) {
    const std::string input = m.next();
    {
      // Truncates each time so bytes from a longer earlier input cannot remain after this one.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << input;
    }
    // A load that logs nothing counts as loaded. A failed load must log exactly one record with an
    // "err" field and return the defaults.
    base::log::Capture cap;
    settings::Settings s = settings::read_settings_file(path);
    auto records = cap.records();
    if (records.empty()) {
      ++loaded;
      // What loads quietly saves and loads back the same.
      ASSERT_TRUE(settings::save_settings(s, path));
      // A quiet load must save and read back equal, so nothing it accepted is lost on save.
      EXPECT_EQ(settings::read_settings_file(path), s);
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(s, settings::default_settings());
      EXPECT_TRUE(records[0].field("err"));
    }
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace murmo
