#include "api/records.h"

#include <fmt/format.h>

#include <limits>

namespace murmo::api {

std::string default_tier() {
  return "free";
}

json::Status read_value(const json::Value& v, UserSummary& out) {
  json::RecordReader r(v, "UserSummary", 4);
  r.required("id", out.id);
  r.required("name", out.name);
  r.required("email", out.email);
  r.field("store_transcripts", out.store_transcripts);
  return r.finish();
}

json::Status read_value(const json::Value& v, Team& out) {
  json::RecordReader r(v, "Team", 3);
  r.required("id", out.id);
  r.required("name", out.name);
  r.required("owner_id", out.owner_id);
  return r.finish();
}

json::Status read_value(const json::Value& v, Membership& out) {
  json::RecordReader r(v, "Membership", 6);
  r.required("role", out.role);
  r.required("status", out.status);
  r.field("monthly_usage_limit_seconds", out.monthly_usage_limit_seconds);
  r.field("can_manage_team", out.can_manage_team);
  r.field("can_manage_billing", out.can_manage_billing);
  r.field("can_transcribe", out.can_transcribe);
  return r.finish();
}

json::Status read_value(const json::Value& v, Plan& out) {
  json::RecordReader r(v, "Plan", 7);
  r.field("tier", out.tier);
  r.field("on_pro", out.on_pro);
  r.field("pro_renews_at", out.pro_renews_at);
  r.field("pro_on_grace_period", out.pro_on_grace_period);
  r.field("pro_ends_at", out.pro_ends_at);
  r.field("credit_balance_cents", out.credit_balance_cents, deserialize_lenient_i64);
  r.field("payg_grace_active", out.payg_grace_active);
  return r.finish();
}

json::Status read_value(const json::Value& v, Usage& out) {
  json::RecordReader r(v, "Usage", 6);
  r.required("free_seconds_used_this_month", out.free_seconds_used_this_month);
  r.required("free_seconds_allowance", out.free_seconds_allowance);
  r.required("remaining_free_seconds", out.remaining_free_seconds);
  r.field("member_monthly_limit_seconds", out.member_monthly_limit_seconds);
  r.field("member_seconds_used_this_month", out.member_seconds_used_this_month);
  r.field("member_remaining_seconds", out.member_remaining_seconds);
  return r.finish();
}

json::Status read_value(const json::Value& v, Account& out) {
  json::RecordReader r(v, "Account", 5);
  r.required("user", out.user);
  r.field("team", out.team);
  r.field("membership", out.membership);
  r.required("plan", out.plan);
  r.required("usage", out.usage);
  return r.finish();
}

json::Status read_value(const json::Value& v, AuthSuccess& out) {
  json::RecordReader r(v, "AuthSuccess", 4);
  r.required("token", out.token);
  r.field("token_id", out.token_id);
  r.required("user", out.user);
  r.field("plan", out.plan);
  return r.finish();
}

json::Status read_value(const json::Value& v, TwoFactorChallenge& out) {
  json::RecordReader r(v, "TwoFactorChallenge", 2);
  r.required("challenge", out.challenge);
  r.field("methods", out.methods);
  return r.finish();
}

json::Status read_value(const json::Value& v, OAuthStartResponse& out) {
  json::RecordReader r(v, "OAuthStartResponse", 3);
  r.required("authorization_url", out.authorization_url);
  r.required("flow_id", out.flow_id);
  r.required("expires_in", out.expires_in);
  return r.finish();
}

json::Status read_value(const json::Value& v, TranscribeResponse& out) {
  json::RecordReader r(v, "TranscribeResponse", 9);
  r.required("transcript", out.transcript);
  r.required("duration_seconds", out.duration_seconds);
  r.required("session_id", out.session_id);
  r.required("chunk_index", out.chunk_index);
  r.required("chunk_total", out.chunk_total);
  r.required("tier", out.tier);
  r.required("used_grace", out.used_grace);
  r.required("balance_cents", out.balance_cents);
  r.required("remaining_free_seconds", out.remaining_free_seconds);
  return r.finish();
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

void write_user(std::string& out, const UserSummary& u) {
  json::ObjectWriter w(out);
  w.field("id", u.id).field("name", u.name).field("email", u.email).field("store_transcripts", u.store_transcripts);
  w.close();
}

void write_team(std::string& out, const Team& t) {
  json::ObjectWriter w(out);
  w.field("id", t.id).field("name", t.name).field("owner_id", t.owner_id);
  w.close();
}

void write_membership(std::string& out, const Membership& m) {
  json::ObjectWriter w(out);
  w.field("role", m.role)
      .field("status", m.status)
      .field("monthly_usage_limit_seconds", m.monthly_usage_limit_seconds)
      .field("can_manage_team", m.can_manage_team)
      .field("can_manage_billing", m.can_manage_billing)
      .field("can_transcribe", m.can_transcribe);
  w.close();
}

void write_plan(std::string& out, const Plan& p) {
  json::ObjectWriter w(out);
  w.field("tier", p.tier)
      .field("on_pro", p.on_pro)
      .field("pro_renews_at", p.pro_renews_at)
      .field("pro_on_grace_period", p.pro_on_grace_period)
      .field("pro_ends_at", p.pro_ends_at)
      .field("credit_balance_cents", p.credit_balance_cents)
      .field("payg_grace_active", p.payg_grace_active);
  w.close();
}

void write_usage(std::string& out, const Usage& u) {
  json::ObjectWriter w(out);
  w.field("free_seconds_used_this_month", u.free_seconds_used_this_month)
      .field("free_seconds_allowance", u.free_seconds_allowance)
      .field("remaining_free_seconds", u.remaining_free_seconds)
      .field("member_monthly_limit_seconds", u.member_monthly_limit_seconds)
      .field("member_seconds_used_this_month", u.member_seconds_used_this_month)
      .field("member_remaining_seconds", u.member_remaining_seconds);
  w.close();
}

}  // namespace

json::Status deserialize_lenient_i64(const json::Value& v, std::int64_t& out) {
  const json::Json& j = v.json();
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
  std::string out;
  json::ObjectWriter w(out);
  json::write_key(out, "user");
  write_user(out, account.user);
  json::write_key(out, "team");
  if (account.team) {
    write_team(out, *account.team);
  } else {
    out += "null";
  }
  json::write_key(out, "membership");
  if (account.membership) {
    write_membership(out, *account.membership);
  } else {
    out += "null";
  }
  json::write_key(out, "plan");
  write_plan(out, account.plan);
  json::write_key(out, "usage");
  write_usage(out, account.usage);
  w.close();
  return out;
}

std::string serialize_oauth_start(const OAuthStartResponse& response) {
  std::string out;
  json::ObjectWriter w(out);
  w.field("authorization_url", response.authorization_url)
      .field("flow_id", response.flow_id)
      .field("expires_in", response.expires_in);
  w.close();
  return out;
}

Account clone_account(const Account& account) {
  return account;
}

}  // namespace murmo::api
