/*
 * Declares one constant field table per API record and sends reading and writing through it. Each
 * read_value overload hands a parsed JSON value and its table to base::json::read_record. The
 * serialize functions hand a record and the same table to write_record, so keys match both ways.
 * Tables for nested records refer to the inner tables, so reading an Account walks its user, team,
 * membership, plan and usage objects in one call. The plan's credit balance goes through
 * deserialize_lenient_i64, which accepts integers, null and decimal strings.
 */
#include "api/records.h"

#include <fmt/format.h>

#include <limits>

#include "base/json_fields.h"

namespace murmo::api {

std::string default_tier() {
  return "free";
}

namespace {

// One field list per record: its reader and its writer.
// clang-format off
constexpr auto kUserFields = base::json::record<UserSummary>("UserSummary",
    base::json::required("id", &UserSummary::id),
    base::json::required("name", &UserSummary::name),
    base::json::required("email", &UserSummary::email),
    base::json::field("store_transcripts", &UserSummary::store_transcripts));

constexpr auto kTeamFields = base::json::record<Team>("Team",
    base::json::required("id", &Team::id),
    base::json::required("name", &Team::name),
    base::json::required("owner_id", &Team::owner_id));

constexpr auto kMembershipFields = base::json::record<Membership>("Membership",
    base::json::required("role", &Membership::role),
    base::json::required("status", &Membership::status),
    base::json::field("monthly_usage_limit_seconds", &Membership::monthly_usage_limit_seconds),
    base::json::field("can_manage_team", &Membership::can_manage_team),
    base::json::field("can_manage_billing", &Membership::can_manage_billing),
    base::json::field("can_transcribe", &Membership::can_transcribe));

// credit_balance_cents is the only entry in this table with its own reader, so the value may
// arrive as a number, a string or null.
constexpr auto kPlanFields = base::json::record<Plan>("Plan",
    base::json::field("tier", &Plan::tier),
    base::json::field("on_pro", &Plan::on_pro),
    base::json::field("pro_renews_at", &Plan::pro_renews_at),
    base::json::field("pro_on_grace_period", &Plan::pro_on_grace_period),
    base::json::field("pro_ends_at", &Plan::pro_ends_at),
    base::json::field("credit_balance_cents", &Plan::credit_balance_cents, deserialize_lenient_i64),
    base::json::field("payg_grace_active", &Plan::payg_grace_active));

constexpr auto kUsageFields = base::json::record<Usage>("Usage",
    base::json::required("free_seconds_used_this_month", &Usage::free_seconds_used_this_month),
    base::json::required("free_seconds_allowance", &Usage::free_seconds_allowance),
    base::json::required("remaining_free_seconds", &Usage::remaining_free_seconds),
    base::json::field("member_monthly_limit_seconds", &Usage::member_monthly_limit_seconds),
    base::json::field("member_seconds_used_this_month", &Usage::member_seconds_used_this_month),
    base::json::field("member_remaining_seconds", &Usage::member_remaining_seconds));

// Each nested entry names its inner table, so reading and writing an Account reuse those field
// lists.
constexpr auto kAccountFields = base::json::record<Account>("Account",
    base::json::required("user", &Account::user, kUserFields),
    base::json::field("team", &Account::team, kTeamFields),
    base::json::field("membership", &Account::membership, kMembershipFields),
    base::json::required("plan", &Account::plan, kPlanFields),
    base::json::required("usage", &Account::usage, kUsageFields));

constexpr auto kAuthSuccessFields = base::json::record<AuthSuccess>("AuthSuccess",
    base::json::required("token", &AuthSuccess::token),
    base::json::field("token_id", &AuthSuccess::token_id),
    base::json::required("user", &AuthSuccess::user),
    base::json::field("plan", &AuthSuccess::plan));

constexpr auto kTwoFactorChallengeFields = base::json::record<TwoFactorChallenge>("TwoFactorChallenge",
    base::json::required("challenge", &TwoFactorChallenge::challenge),
    base::json::field("methods", &TwoFactorChallenge::methods));

constexpr auto kOAuthStartFields = base::json::record<OAuthStartResponse>("OAuthStartResponse",
    base::json::required("authorization_url", &OAuthStartResponse::authorization_url),
    base::json::required("flow_id", &OAuthStartResponse::flow_id),
    base::json::required("expires_in", &OAuthStartResponse::expires_in));

constexpr auto kTranscribeFields = base::json::record<TranscribeResponse>("TranscribeResponse",
    base::json::required("transcript", &TranscribeResponse::transcript),
    base::json::required("duration_seconds", &TranscribeResponse::duration_seconds),
    base::json::required("session_id", &TranscribeResponse::session_id),
    base::json::required("chunk_index", &TranscribeResponse::chunk_index),
    base::json::required("chunk_total", &TranscribeResponse::chunk_total),
    base::json::required("tier", &TranscribeResponse::tier),
    base::json::required("used_grace", &TranscribeResponse::used_grace),
    base::json::required("balance_cents", &TranscribeResponse::balance_cents),
    base::json::required("remaining_free_seconds", &TranscribeResponse::remaining_free_seconds));
// clang-format on

}  // namespace

// One overload per record type, so callers read any record with the same call.
base::json::Status read_value(const base::json::Value& v, UserSummary& out) {
  return base::json::read_record(v, out, kUserFields);
}
base::json::Status read_value(const base::json::Value& v, Team& out) {
  return base::json::read_record(v, out, kTeamFields);
}
base::json::Status read_value(const base::json::Value& v, Membership& out) {
  return base::json::read_record(v, out, kMembershipFields);
}
base::json::Status read_value(const base::json::Value& v, Plan& out) {
  return base::json::read_record(v, out, kPlanFields);
}
base::json::Status read_value(const base::json::Value& v, Usage& out) {
  return base::json::read_record(v, out, kUsageFields);
}
base::json::Status read_value(const base::json::Value& v, Account& out) {
  return base::json::read_record(v, out, kAccountFields);
}
base::json::Status read_value(const base::json::Value& v, AuthSuccess& out) {
  return base::json::read_record(v, out, kAuthSuccessFields);
}
base::json::Status read_value(const base::json::Value& v, TwoFactorChallenge& out) {
  return base::json::read_record(v, out, kTwoFactorChallengeFields);
}
base::json::Status read_value(const base::json::Value& v, OAuthStartResponse& out) {
  return base::json::read_record(v, out, kOAuthStartFields);
}
base::json::Status read_value(const base::json::Value& v, TranscribeResponse& out) {
  return base::json::read_record(v, out, kTranscribeFields);
}

namespace {

// A decimal i64 with an optional sign; the reasons read like the standard
// integer parser's, in the order it would meet them.
std::optional<std::string> parse_i64(const std::string& s, std::int64_t& out) {
  // Strict decimal only, with no spaces, no hex prefix and no exponent; " 42" and "1e3" both give
  // "invalid digit found in string".
  if (s.empty()) return "cannot parse integer from empty string";
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
    // A lone sign has no digits, so "-" and "+" fail the same way as a stray character.
    if (s.size() == 1) return "invalid digit found in string";
  }
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return "invalid digit found in string";
    const int digit = c - '0';
    // Negative numbers are built downward so that the minimum, whose size is one more than the
    // maximum, still fits.
    if (negative) {
      // Overflow is tested before multiplying. With value −922337203685477580, digit 8 passes
      // because (min+8)/10 equals that value, and the result is min. Digit 9 gives (min+9)/10 =
      // −922337203685477579, so it is refused.
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
        return "number too small to fit in target type";
      value = value * 10 - digit;
    } else {
      // With value 922337203685477580, digit 7 gives (max−7)/10 = 922337203685477580, which is not
      // exceeded, and the result is max. Digit 8 gives 922337203685477579, which is exceeded, so
      // the parse fails.
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
        return "number too large to fit in target type";
      value = value * 10 + digit;
    }
  }
  // out is written only on success, so a failed parse leaves the caller's value as it was.
  out = value;
  return std::nullopt;
}

}  // namespace

base::json::Status deserialize_lenient_i64(const base::json::Value& v, std::int64_t& out) {
  base::json::Json j;
  if (auto read = base::json::read_value(v, j); !read.ok()) return read;
  // Null reads as 0 rather than as an error.
  if (j.is_null()) {
    out = 0;
    return {};
  }
  // Unsigned values also count as integers, so this branch leaves them to the next test, which
  // checks their range.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<std::int64_t>();
    return {};
  }
  // An unsigned value above 9223372036854775807 falls through to the range error.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    out = static_cast<std::int64_t>(j.get<std::uint64_t>());
    return {};
  }
  // Any other number, such as 3.5 or a too-large unsigned value, is refused with its JSON text.
  if (j.is_number()) return v.fail(fmt::format("number out of i64 range: {}", base::json::dump(j)));
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    // The reason comes from parse_i64, and the string is shortened before it is quoted.
    if (auto reason = parse_i64(s, out)) {
      return v.fail(fmt::format("string {} not an i64: {}", base::json::quote_debug(base::shortened(s)), *reason));
    }
    return {};
  }
  // Booleans, arrays and objects end up here.
  return v.fail(fmt::format("expected number/string for i64, got {}", base::shortened(base::json::dump(j))));
}

// Written with the same table that reads an Account, so the keys and nesting match read_value.
std::string serialize_account(const Account& account) {
  return base::json::write_record(account, kAccountFields);
}

std::string serialize_oauth_start(const OAuthStartResponse& response) {
  return base::json::write_record(response, kOAuthStartFields);
}

Account clone_account(const Account& account) {
  return account;
}

}  // namespace murmo::api
