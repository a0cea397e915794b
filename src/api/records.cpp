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
constexpr auto kUserFields = json::record<UserSummary>("UserSummary",
    json::required("id", &UserSummary::id),
    json::required("name", &UserSummary::name),
    json::required("email", &UserSummary::email),
    json::field("store_transcripts", &UserSummary::store_transcripts));

constexpr auto kTeamFields = json::record<Team>("Team",
    json::required("id", &Team::id),
    json::required("name", &Team::name),
    json::required("owner_id", &Team::owner_id));

constexpr auto kMembershipFields = json::record<Membership>("Membership",
    json::required("role", &Membership::role),
    json::required("status", &Membership::status),
    json::field("monthly_usage_limit_seconds", &Membership::monthly_usage_limit_seconds),
    json::field("can_manage_team", &Membership::can_manage_team),
    json::field("can_manage_billing", &Membership::can_manage_billing),
    json::field("can_transcribe", &Membership::can_transcribe));

constexpr auto kPlanFields = json::record<Plan>("Plan",
    json::field("tier", &Plan::tier),
    json::field("on_pro", &Plan::on_pro),
    json::field("pro_renews_at", &Plan::pro_renews_at),
    json::field("pro_on_grace_period", &Plan::pro_on_grace_period),
    json::field("pro_ends_at", &Plan::pro_ends_at),
    json::field("credit_balance_cents", &Plan::credit_balance_cents, deserialize_lenient_i64),
    json::field("payg_grace_active", &Plan::payg_grace_active));

constexpr auto kUsageFields = json::record<Usage>("Usage",
    json::required("free_seconds_used_this_month", &Usage::free_seconds_used_this_month),
    json::required("free_seconds_allowance", &Usage::free_seconds_allowance),
    json::required("remaining_free_seconds", &Usage::remaining_free_seconds),
    json::field("member_monthly_limit_seconds", &Usage::member_monthly_limit_seconds),
    json::field("member_seconds_used_this_month", &Usage::member_seconds_used_this_month),
    json::field("member_remaining_seconds", &Usage::member_remaining_seconds));

constexpr auto kAccountFields = json::record<Account>("Account",
    json::required("user", &Account::user, kUserFields),
    json::field("team", &Account::team, kTeamFields),
    json::field("membership", &Account::membership, kMembershipFields),
    json::required("plan", &Account::plan, kPlanFields),
    json::required("usage", &Account::usage, kUsageFields));

constexpr auto kAuthSuccessFields = json::record<AuthSuccess>("AuthSuccess",
    json::required("token", &AuthSuccess::token),
    json::field("token_id", &AuthSuccess::token_id),
    json::required("user", &AuthSuccess::user),
    json::field("plan", &AuthSuccess::plan));

constexpr auto kTwoFactorChallengeFields = json::record<TwoFactorChallenge>("TwoFactorChallenge",
    json::required("challenge", &TwoFactorChallenge::challenge),
    json::field("methods", &TwoFactorChallenge::methods));

constexpr auto kOAuthStartFields = json::record<OAuthStartResponse>("OAuthStartResponse",
    json::required("authorization_url", &OAuthStartResponse::authorization_url),
    json::required("flow_id", &OAuthStartResponse::flow_id),
    json::required("expires_in", &OAuthStartResponse::expires_in));

constexpr auto kTranscribeFields = json::record<TranscribeResponse>("TranscribeResponse",
    json::required("transcript", &TranscribeResponse::transcript),
    json::required("duration_seconds", &TranscribeResponse::duration_seconds),
    json::required("session_id", &TranscribeResponse::session_id),
    json::required("chunk_index", &TranscribeResponse::chunk_index),
    json::required("chunk_total", &TranscribeResponse::chunk_total),
    json::required("tier", &TranscribeResponse::tier),
    json::required("used_grace", &TranscribeResponse::used_grace),
    json::required("balance_cents", &TranscribeResponse::balance_cents),
    json::required("remaining_free_seconds", &TranscribeResponse::remaining_free_seconds));
// clang-format on

}  // namespace

json::Status read_value(const json::Value& v, UserSummary& out) {
  return json::read_record(v, out, kUserFields);
}
json::Status read_value(const json::Value& v, Team& out) {
  return json::read_record(v, out, kTeamFields);
}
json::Status read_value(const json::Value& v, Membership& out) {
  return json::read_record(v, out, kMembershipFields);
}
json::Status read_value(const json::Value& v, Plan& out) {
  return json::read_record(v, out, kPlanFields);
}
json::Status read_value(const json::Value& v, Usage& out) {
  return json::read_record(v, out, kUsageFields);
}
json::Status read_value(const json::Value& v, Account& out) {
  return json::read_record(v, out, kAccountFields);
}
json::Status read_value(const json::Value& v, AuthSuccess& out) {
  return json::read_record(v, out, kAuthSuccessFields);
}
json::Status read_value(const json::Value& v, TwoFactorChallenge& out) {
  return json::read_record(v, out, kTwoFactorChallengeFields);
}
json::Status read_value(const json::Value& v, OAuthStartResponse& out) {
  return json::read_record(v, out, kOAuthStartFields);
}
json::Status read_value(const json::Value& v, TranscribeResponse& out) {
  return json::read_record(v, out, kTranscribeFields);
}

namespace {

// A decimal i64 with an optional sign; the reasons read like the standard
// integer parser's, in the order it would meet them.
std::optional<std::string> parse_i64(const std::string& s, std::int64_t& out) {
  if (s.empty()) return "cannot parse integer from empty string";
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
    if (s.size() == 1) return "invalid digit found in string";
  }
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return "invalid digit found in string";
    const int digit = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
        return "number too small to fit in target type";
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
        return "number too large to fit in target type";
      value = value * 10 + digit;
    }
  }
  out = value;
  return std::nullopt;
}

}  // namespace

json::Status deserialize_lenient_i64(const json::Value& v, std::int64_t& out) {
  json::Json j;
  if (auto read = json::read_value(v, j); !read.ok()) return read;
  if (j.is_null()) {
    out = 0;
    return {};
  }
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<std::int64_t>();
    return {};
  }
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    out = static_cast<std::int64_t>(j.get<std::uint64_t>());
    return {};
  }
  if (j.is_number()) return v.fail(fmt::format("number out of i64 range: {}", json::dump(j)));
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (auto reason = parse_i64(s, out)) {
      return v.fail(fmt::format("string {} not an i64: {}", json::quote_debug(s), *reason));
    }
    return {};
  }
  return v.fail(fmt::format("expected number/string for i64, got {}", json::dump(j)));
}

std::string serialize_account(const Account& account) {
  return json::write_record(account, kAccountFields);
}

std::string serialize_oauth_start(const OAuthStartResponse& response) {
  return json::write_record(response, kOAuthStartFields);
}

Account clone_account(const Account& account) {
  return account;
}

}  // namespace murmo::api
