// The records the service sends back, their strict readers and the JSON forms
// handed on to the pages. Plain values; any thread.
//
// Reading: base::json::read_text<api::Account>(body) (failures end in " at line {} column {}"),
// or base::json::read_parsed<api::AuthSuccess>(value) for a value parsed beforehand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace murmo::api {

struct UserSummary {
  std::uint64_t id = 0;
  std::string name;
  std::string email;
  bool store_transcripts = false;
};

struct Team {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t owner_id = 0;
};

struct Membership {
  std::string role;
  std::string status;
  std::optional<std::uint32_t> monthly_usage_limit_seconds;
  bool can_manage_team = false;
  bool can_manage_billing = false;
  bool can_transcribe = true;
};

// "free"
std::string default_tier();

struct Plan {
  std::string tier = default_tier();
  bool on_pro = false;
  std::optional<std::string> pro_renews_at;
  bool pro_on_grace_period = false;
  std::optional<std::string> pro_ends_at;
  std::int64_t credit_balance_cents = 0;
  bool payg_grace_active = false;
};

struct Usage {
  std::uint32_t free_seconds_used_this_month = 0;
  std::uint32_t free_seconds_allowance = 0;
  std::int32_t remaining_free_seconds = 0;
  std::optional<std::uint32_t> member_monthly_limit_seconds;
  std::uint32_t member_seconds_used_this_month = 0;
  std::optional<std::int32_t> member_remaining_seconds;
};

struct Account {
  UserSummary user;
  std::optional<Team> team;
  std::optional<Membership> membership;
  Plan plan;
  Usage usage;
};

struct AuthSuccess {
  std::string token;
  std::optional<std::uint64_t> token_id;
  UserSummary user;
  Plan plan;
};

struct TwoFactorChallenge {
  std::string challenge;
  std::vector<std::string> methods;
};

struct OAuthStartResponse {
  std::string authorization_url;
  std::string flow_id;
  std::uint32_t expires_in = 0;
};

struct TranscribeResponse {
  std::string transcript;
  std::uint32_t duration_seconds = 0;
  std::string session_id;
  std::uint32_t chunk_index = 0;
  std::uint32_t chunk_total = 0;
  std::string tier;
  bool used_grace = false;
  std::int64_t balance_cents = 0;
  std::int32_t remaining_free_seconds = 0;
};

base::json::Status read_value(const base::json::Value& v, UserSummary& out);
base::json::Status read_value(const base::json::Value& v, Team& out);
base::json::Status read_value(const base::json::Value& v, Membership& out);
base::json::Status read_value(const base::json::Value& v, Plan& out);
base::json::Status read_value(const base::json::Value& v, Usage& out);
base::json::Status read_value(const base::json::Value& v, Account& out);
base::json::Status read_value(const base::json::Value& v, AuthSuccess& out);
base::json::Status read_value(const base::json::Value& v, TwoFactorChallenge& out);
base::json::Status read_value(const base::json::Value& v, OAuthStartResponse& out);
base::json::Status read_value(const base::json::Value& v, TranscribeResponse& out);

// The service sends credit as a number or a decimal string; null is 0.
base::json::Status deserialize_lenient_i64(const base::json::Value& v, std::int64_t& out);

// Compact, declaration order, every key written (nothing as null).
std::string serialize_account(const Account& account);
// {"authorization_url":…,"flow_id":…,"expires_in":…}
std::string serialize_oauth_start(const OAuthStartResponse& response);

Account clone_account(const Account& account);

}  // namespace murmo::api
