/*
 * Tests reading API records (Account, Plan, UserSummary, AuthSuccess and others) from JSON and
 * writing Account and OAuthStartResponse back to JSON. read_text reads straight from text and adds
 * "at line L column C" to its failures; read_parsed reads a value from base::json::parse or
 * map_api_response and gives the same failures without a position. The tests pin down defaults for
 * absent keys, the lenient credit field, exact failure texts, the array form, tolerance of unknown
 * keys, and that each written form reads back to the same text.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "api/client.h"

namespace murmo::api {
namespace {

// Fixtures: a user with no store_transcripts key, and a usage with only the three free-seconds
// keys.
const char* kUser = R"({"id":1,"name":"Ada","email":"ada@example.com"})";
const char* kUsage = R"({"free_seconds_used_this_month":10,"free_seconds_allowance":600,"remaining_free_seconds":590})";

// Builds an Account object with kUser first; members must start with a comma since they are
// spliced right after the user.
std::string account_with(const std::string& members) {
  return std::string(R"({"user":)") + kUser + members + "}";
}

// An empty plan object and absent team and membership read as defaults: tier "free", credit 0,
// optional fields empty, and store_transcripts false.
TEST(Records, AccountWithEmptyPlanAndNoTeam) {
  auto a = base::json::read_text<Account>(account_with(std::string(R"(,"plan":{},"usage":)") + kUsage));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->user.id, 1u);
  EXPECT_EQ(a->user.email, "ada@example.com");
  EXPECT_FALSE(a->user.store_transcripts);
  EXPECT_FALSE(a->team);
  EXPECT_FALSE(a->membership);
  EXPECT_EQ(a->plan.tier, "free");
  EXPECT_EQ(a->plan.credit_balance_cents, 0);
  EXPECT_FALSE(a->plan.on_pro);
  EXPECT_FALSE(a->plan.pro_renews_at);
  EXPECT_EQ(a->usage.free_seconds_allowance, 600u);
  EXPECT_EQ(a->usage.remaining_free_seconds, 590);
  EXPECT_EQ(a->usage.member_seconds_used_this_month, 0u);
  EXPECT_FALSE(a->usage.member_monthly_limit_seconds);
}

// Extreme values (u64 max id, u32 max limit, i32 min remaining, negative cents, escaped quote and
// backslash) survive reading and writing. The text is written in the serializer's own key order,
// so it compares equal byte for byte, and clone_account's copy writes the same text.
TEST(Records, FullAccountRoundTripsThroughItsJsonForm) {
  const std::string text =
      R"({"user":{"id":18446744073709551615,"name":"A \"q\"\\","email":"e","store_transcripts":true},)"
      R"("team":{"id":2,"name":"T","owner_id":1},)"
      R"("membership":{"role":"owner","status":"active","monthly_usage_limit_seconds":4294967295,)"
      R"("can_manage_team":true,"can_manage_billing":true,"can_transcribe":false},)"
      R"("plan":{"tier":"pro","on_pro":true,"pro_renews_at":"2026-01-01","pro_on_grace_period":true,)"
      R"("pro_ends_at":"2026-02-01","credit_balance_cents":-250,"payg_grace_active":true},)"
      R"("usage":{"free_seconds_used_this_month":1,"free_seconds_allowance":2,"remaining_free_seconds":-2147483648,)"
      R"("member_monthly_limit_seconds":3,"member_seconds_used_this_month":4,"member_remaining_seconds":-5}})";
  auto a = base::json::read_text<Account>(text);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(serialize_account(*a), text);
  Account copy = clone_account(*a);
  EXPECT_EQ(serialize_account(copy), text);
}

// Optional fields are written as null, never left out, and a default Plan writes tier "free".
TEST(Records, AccountJsonFormWritesEveryKey) {
  Account fallback;
  fallback.user = UserSummary{7, "n", "e", false};
  EXPECT_EQ(
      serialize_account(fallback),
      R"({"user":{"id":7,"name":"n","email":"e","store_transcripts":false},"team":null,"membership":null,)"
      R"("plan":{"tier":"free","on_pro":false,"pro_renews_at":null,"pro_on_grace_period":false,)"
      R"("pro_ends_at":null,"credit_balance_cents":0,"payg_grace_active":false},)"
      R"("usage":{"free_seconds_used_this_month":0,"free_seconds_allowance":0,"remaining_free_seconds":0,)"
      R"("member_monthly_limit_seconds":null,"member_seconds_used_this_month":0,"member_remaining_seconds":null}})");
}

// Credit read from the string "+7" is written back as the bare integer 7.
TEST(Records, CreditIsWrittenAsAnIntegerWhateverItWasReadFrom) {
  auto p = base::json::read_text<Plan>(R"({"credit_balance_cents":"+7"})");
  ASSERT_TRUE(p);
  Account a;
  a.plan = *p;
  EXPECT_NE(serialize_account(a).find(R"("credit_balance_cents":7,)"), std::string::npos);
}

// credit_balance_cents takes an integer or a string holding one; absent and null both give 0.
// Strings are parsed strictly, with no spaces, fraction or empty text. Numbers must be integral
// and within i64, so 1e3 and -0 fail, shown as 1000.0 and -0.0. The column is the value's last
// character: the prefix {"credit_balance_cents": is 24 characters, so the 6-character "12.5" ends
// at column 30.
TEST(Records, LenientCredit) {
  struct Case {
    const char* value;  // JSON text of credit_balance_cents; nullptr: key absent
    std::int64_t cents;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {nullptr, 0, nullptr},
      {"null", 0, nullptr},
      {"42", 42, nullptr},
      {"-42", -42, nullptr},
      {"\"-250\"", -250, nullptr},
      {"\"+7\"", 7, nullptr},
      {"\"9223372036854775807\"", std::numeric_limits<std::int64_t>::max(), nullptr},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), nullptr},
      {"\"\"", 0, "string \"\" not an i64: cannot parse integer from empty string at line 1 column 26"},
      {"\"12.5\"", 0, "string \"12.5\" not an i64: invalid digit found in string at line 1 column 30"},
      {"\"-\"", 0, "string \"-\" not an i64: invalid digit found in string at line 1 column 27"},
      {"\" 5\"", 0, "string \" 5\" not an i64: invalid digit found in string at line 1 column 28"},
      {"\"a\\\"b\"", 0, "string \"a\\\"b\" not an i64: invalid digit found in string at line 1 column 30"},
      {"\"9223372036854775808\"", 0,
       "string \"9223372036854775808\" not an i64: number too large to fit in target type at line 1 column 45"},
      {"\"-9223372036854775809\"", 0,
       "string \"-9223372036854775809\" not an i64: number too small to fit in target type at line 1 column 46"},
      {"12.5", 0, "number out of i64 range: 12.5 at line 1 column 28"},
      {"1e3", 0, "number out of i64 range: 1000.0 at line 1 column 27"},
      {"-0", 0, "number out of i64 range: -0.0 at line 1 column 26"},
      {"9223372036854775808", 0, "number out of i64 range: 9223372036854775808 at line 1 column 43"},
      {"true", 0, "expected number/string for i64, got true at line 1 column 28"},
      {"[1,2]", 0, "expected number/string for i64, got [1,2] at line 1 column 29"},
      {"{\"a\":1}", 0, "expected number/string for i64, got {\"a\":1} at line 1 column 31"},
  };
  for (const Case& c : cases) {
    // A null value means the key is left out, giving "{}".
    const std::string text = c.value ? std::string(R"({"credit_balance_cents":)") + c.value + "}" : "{}";
    SCOPED_TRACE(text);
    auto p = base::json::read_text<Plan>(text);
    if (c.error == nullptr) {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(p->credit_balance_cents, c.cents);
      // The same rule from a parsed value, without a position.
      auto parsed = base::json::parse(text);
      ASSERT_TRUE(parsed);
      auto q = base::json::read_parsed<Plan>(*parsed);
      ASSERT_TRUE(q) << q.error().message();
      EXPECT_EQ(q->credit_balance_cents, c.cents);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), c.error);
    }
  }
}

// The failure text of reading `text` as a T, or "" when it reads.
template <class T>
std::string read_error(const std::string& text) {
  auto r = base::json::read_text<T>(text);
  return r ? "" : r.error().message();
}

TEST(Records, FailureTexts) {
  const std::string user = kUser;
  const std::string usage = kUsage;
  struct Case {
    std::string name;
    std::string (*read)(const std::string&);
    std::string text;
    std::string error;
  };
  const auto account = &read_error<Account>;
  const auto user_summary = &read_error<UserSummary>;
  const auto transcribe = &read_error<TranscribeResponse>;
  const auto challenge = &read_error<TwoFactorChallenge>;
  const auto oauth = &read_error<OAuthStartResponse>;
  const std::string transcribe_ok =
      R"({"transcript":"hi","duration_seconds":3,"session_id":"s","chunk_index":0,"chunk_total":1,)"
      R"("tier":"free","used_grace":false,"balance_cents":5,"remaining_free_seconds":9})";
  std::string transcribe_string_cents = transcribe_ok;
  // Replaces the 5 of "balance_cents":5 with "5", the first "5," in transcribe_ok, to show
  // balance_cents takes no string, unlike the plan's credit.
  transcribe_string_cents.replace(transcribe_string_cents.find("5,"), 1, "\"5\"");

  // Each failure text is pinned exactly. Absent required keys report "missing field" at the
  // object's end, and a null where a struct or boolean is needed is a type error. The array form
  // needs exactly as many elements as the record has fields: Account has 5, OAuthStartResponse 3.
  // Text after the value is rejected.
  const Case cases[] = {
      {"usage absent", account, account_with(R"(,"plan":{})"), "missing field `usage` at line 1 column 66"},
      {"usage null", account, account_with(R"(,"plan":{},"usage":null)"),
       "invalid type: null, expected struct Usage at line 1 column 78"},
      {"plan absent", account, account_with(",\"usage\":" + usage), "missing field `plan` at line 1 column 158"},
      {"user absent", account, R"({"plan":{},"usage":)" + usage + "}", "missing field `user` at line 1 column 113"},
      {"store_transcripts null", user_summary, R"({"id":1,"name":"n","email":"e","store_transcripts":null})",
       "invalid type: null, expected a boolean at line 1 column 55"},
      {"repeated email", user_summary, R"({"id":1,"name":"n","email":"e","email":"f"})",
       "duplicate field `email` at line 1 column 38"},
      {"unsigned id negative", user_summary, R"({"id":-1,"name":"n","email":"e"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {"id as string", user_summary, R"({"id":"1","name":"n","email":"e"})",
       "invalid type: string \"1\", expected u64 at line 1 column 9"},
      {"team null owner", account,
       account_with(R"(,"team":{"id":1,"name":"t","owner_id":null},"plan":{},"usage":)" + usage),
       "invalid type: null, expected u64 at line 1 column 97"},
      {"membership without role", account, account_with(R"(,"membership":{"status":"a"},"plan":{},"usage":)" + usage),
       "missing field `role` at line 1 column 83"},
      {"account array of four", account, "[" + user + ",null,null,{}]",
       "invalid length 4, expected struct Account with 5 elements at line 1 column 62"},
      {"account array of six", account, "[" + user + ",null,null,{}," + usage + ",1]",
       "invalid length 6, expected fewer elements in array at line 1 column 158"},
      {"balance_cents as string", transcribe, transcribe_string_cents,
       "invalid type: string \"5\", expected i64 at line 1 column 141"},
      {"transcribe missing tier", transcribe, R"({"transcript":"hi"})",
       "missing field `duration_seconds` at line 1 column 19"},
      {"challenge missing", challenge, R"({"methods":["totp"]})", "missing field `challenge` at line 1 column 20"},
      {"methods not texts", challenge, R"({"challenge":"c","methods":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 29"},
      {"expires_in beyond u32", oauth, R"({"authorization_url":"u","flow_id":"f","expires_in":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 62"},
      {"oauth array short", oauth, R"(["u","f"])",
       "invalid length 2, expected struct OAuthStartResponse with 3 elements at line 1 column 9"},
      {"trailing", oauth, R"({"authorization_url":"u","flow_id":"f","expires_in":1} x)",
       "trailing characters at line 1 column 56"},
      {"not an object", account, "5", "invalid type: integer `5`, expected struct Account at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    EXPECT_EQ(c.read(c.text), c.error);
  }
  // The unmodified transcribe reply reads without failure, so the cases above fail only on what
  // each one changed.
  EXPECT_EQ(transcribe(transcribe_ok), "");
}

// Absent keys take per-field defaults: can_transcribe defaults to true while the two manage flags
// default to false. AuthSuccess with no plan gets the default plan, methods an empty list, and a
// null token_id reads as absent.
TEST(Records, DefaultsOfAbsentKeys) {
  auto m = base::json::read_text<Membership>(R"({"role":"member","status":"active"})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m->can_transcribe);
  EXPECT_FALSE(m->can_manage_team);
  EXPECT_FALSE(m->can_manage_billing);
  EXPECT_FALSE(m->monthly_usage_limit_seconds);

  auto s = base::json::read_text<AuthSuccess>(std::string(R"({"token":"t","user":)") + kUser + "}");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->plan.tier, "free");
  EXPECT_EQ(s->plan.credit_balance_cents, 0);
  EXPECT_FALSE(s->token_id);

  auto c = base::json::read_text<TwoFactorChallenge>(R"({"challenge":"abc"})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->methods.empty());

  auto with_null_token_id =
      base::json::read_text<AuthSuccess>(std::string(R"({"token":"t","token_id":null,"user":)") + kUser + "}");
  ASSERT_TRUE(with_null_token_id);
  EXPECT_FALSE(with_null_token_id->token_id);
}

// The array form is positional: user, team, membership, plan, usage, with null for an absent team
// or membership. In the object form, unknown keys are skipped at any depth and in any record.
TEST(Records, ArrayFormAndUnknownKeys) {
  auto a = base::json::read_text<Account>("[" + std::string(kUser) + ",null,null,{}," + kUsage + "]");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->plan.tier, "free");

  auto u = base::json::read_text<Account>(
      R"({"x":1,"user":{"id":1,"name":"n","email":"e","nested":{"deep":[{}]}},"plan":{"zz":null},"usage":)" +
      std::string(kUsage) + R"(,"team":null,"extra":"y"})");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_FALSE(u->team);

  // Keys are matched exactly.
  auto upper = base::json::read_text<UserSummary>(R"({"ID":1,"id":2,"name":"n","email":"e"})");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->id, 2u);
}

// Text reading rejects a repeated key, while a parsed value keeps only the later one ("f"), so
// read_parsed accepts it; its failures carry no position.
TEST(Records, ParsedValueTakesTheLaterOfTwoKeys) {
  const std::string body = std::string(R"({"token":"t","user":{"id":1,"name":"n","email":"e","email":"f"}})");
  auto from_text = base::json::read_text<AuthSuccess>(body);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().message(), "duplicate field `email` at line 1 column 58");

  auto parsed = base::json::parse(body);
  ASSERT_TRUE(parsed);
  auto s = base::json::read_parsed<AuthSuccess>(*parsed);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->user.email, "f");

  auto c = base::json::read_parsed<TwoFactorChallenge>(*parsed);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "missing field `challenge`");
}

// A reply read from its text and the same reply read from the value the
// password sign-in parses first give the same record or the same failure.
TEST(Records, BothReadersTreatAReplyAlike) {
  // Builds a value nested the given number of levels around 1, such as deep(2,'[',']') = "[[1]]"
  // and deep(2,'{','}') = {"a":{"a":1}}.
  auto deep = [](std::size_t levels, char open, char close) {
    std::string v;
    for (std::size_t i = 0; i < levels; ++i) v += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    v += "1";
    v += std::string(levels, close);
    return v;
  };
  const std::string user = kUser;
  auto success = [&](const std::string& more) { return R"({"token":"t","user":)" + user + more + "}"; };
  struct Case {
    std::string name;
    std::string body;
    bool reads;
  };
  // Unknown keys may hold numbers beyond double range or very deep nesting without failing either
  // reader. The same content in a known field, or broken syntax anywhere, must fail both readers.
  const Case cases[] = {
      {"plain", success(""), true},
      {"unknown key holding 1e400", success(R"(,"x":1e400)"), true},
      {"unknown key in a nested record holding -1e400",
       R"({"token":"t","user":{"id":1,"name":"n","email":"e","x":-1e400}})", true},
      {"unknown key holding 200 nested arrays", success(R"(,"x":)" + deep(200, '[', ']')), true},
      {"unknown key holding 200 nested objects", success(R"(,"x":)" + deep(200, '{', '}')), true},
      {"unknown key holding 100000 nested arrays", success(R"(,"x":)" + deep(100000, '[', ']')), true},
      {"unknown key past depth 128 inside a nested record",
       R"({"token":"t","user":{"id":1,"name":"n","email":"e","x":)" + deep(127, '[', ']') + "}}", true},
      {"field holding 1e400", success(R"(,"token_id":1e400)"), false},
      {"token holding 1e400", R"({"token":1e400,"user":)" + user + "}", false},
      {"record field holding 200 nested arrays", R"({"token":"t","user":)" + deep(200, '[', ']') + "}", false},
      {"broken syntax deep inside an unknown key", success(R"(,"x":)" + deep(200, '[', ']').substr(1)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = base::json::read_text<AuthSuccess>(c.body);
    HttpResponse reply;
    reply.status = 200;
    reply.body = c.body;
    // map_api_response parses the 200 reply body into the value that read_parsed then reads.
    auto value = map_api_response(reply);
    // Starts as a failure so that a body map_api_response rejects counts as not reading.
    Result<AuthSuccess> from_value = fail("the reply did not parse");
    if (value) from_value = base::json::read_parsed<AuthSuccess>(*value);
    EXPECT_EQ(from_text.has_value(), c.reads) << (from_text ? "" : from_text.error().message());
    EXPECT_EQ(from_value.has_value(), c.reads)
        << (value ? (from_value ? "" : from_value.error().message()) : fmt_api_error(value.error()).substr(0, 200));
    if (from_text && from_value) {
      EXPECT_EQ(from_text->token, from_value->token);
      EXPECT_EQ(from_text->user.email, from_value->user.email);
    }
    // The same failure; only the text's carries a position.
    if (!from_text && value && !from_value) {
      // When both readers fail on the same value, the text reader's message is the parsed reader's
      // message plus the position.
      EXPECT_TRUE(from_text.error().message().starts_with(from_value.error().message() + " at line "))
          << from_text.error().message() << " / " << from_value.error().message();
    }
  }
}

TEST(Records, OAuthStartJsonForm) {
  auto r = base::json::read_text<OAuthStartResponse>(
      R"({"flow_id":"f\u00e9","expires_in":600,"authorization_url":"https://x/?a=1&b=\"2\""})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(serialize_oauth_start(*r),
            "{\"authorization_url\":\"https://x/?a=1&b=\\\"2\\\"\",\"flow_id\":\"f\xC3\xA9\",\"expires_in\":600}");
}

// Each JSON form, as the program writes it, reads back to a record that writes
// the same text again.
TEST(Records, JsonFormsReadBackToTheSameText) {
  struct Case {
    const char* name;
    std::string (*round_trip)(const std::string&);
    std::string text;
  };
  // The leading + turns the captureless lambda into a plain function pointer to fit Case's member;
  // a failure returns its message, so a mismatch shows why.
  const auto account = +[](const std::string& text) {
    auto a = base::json::read_text<Account>(text);
    return a ? serialize_account(*a) : a.error().message();
  };
  const auto oauth = +[](const std::string& text) {
    auto r = base::json::read_text<OAuthStartResponse>(text);
    return r ? serialize_oauth_start(*r) : r.error().message();
  };
  const Case cases[] = {
      {"account with nulls", account,
       R"({"user":{"id":0,"name":"","email":"","store_transcripts":false},"team":null,"membership":null,)"
       R"("plan":{"tier":"","on_pro":false,"pro_renews_at":null,"pro_on_grace_period":false,)"
       R"("pro_ends_at":null,"credit_balance_cents":-9223372036854775808,"payg_grace_active":false},)"
       R"("usage":{"free_seconds_used_this_month":4294967295,"free_seconds_allowance":0,)"
       R"("remaining_free_seconds":2147483647,"member_monthly_limit_seconds":null,)"
       R"("member_seconds_used_this_month":0,"member_remaining_seconds":null}})"},
      {"account with team, no membership", account,
       R"({"user":{"id":3,"name":"\u0001\n","email":"é","store_transcripts":true},)"
       R"("team":{"id":0,"name":"","owner_id":18446744073709551615},"membership":null,)"
       R"("plan":{"tier":"pro","on_pro":true,"pro_renews_at":"r","pro_on_grace_period":false,)"
       R"("pro_ends_at":null,"credit_balance_cents":9223372036854775807,"payg_grace_active":true},)"
       R"("usage":{"free_seconds_used_this_month":0,"free_seconds_allowance":0,"remaining_free_seconds":0,)"
       R"("member_monthly_limit_seconds":0,"member_seconds_used_this_month":0,"member_remaining_seconds":0}})"},
      {"oauth start", oauth, R"({"authorization_url":"https://x/?a=\"1\"","flow_id":"","expires_in":4294967295})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.round_trip(c.text), c.text);
  }
}

}  // namespace
}  // namespace murmo::api
