// The stand-in service's accounts and sign-in state: scripted accounts from a
// JSON file, the tokens it hands out, second-factor challenges, browser
// sign-in flows and codes. Every member is safe to call from any server thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace devsvc {

using Json = nlohmann::ordered_json;

// A status and a JSON body, as the HTTP layer sends it.
struct Reply {
  int status = 200;
  Json body;
};

// How a password sign-in asks for the second factor: with the flag set, with
// the challenge alone, or with the flag false beside a challenge.
enum class ChallengeForm { Flagged, ChallengeOnly, FlagFalse };

struct Account {
  std::uint64_t id = 0;
  std::string name;
  std::string email;
  std::string password;
  bool store_transcripts = false;
  std::vector<std::string> oauth_providers;
  // Second factor; no methods means none.
  std::vector<std::string> second_factor_methods;
  std::string second_factor_code;
  ChallengeForm challenge_form = ChallengeForm::Flagged;
  Json team;        // null or the team object
  Json membership;  // null or the membership object
  Json plan;
  Json usage;
};

// What one transcription adds to an account, for the reply's usage fields.
struct Charge {
  std::string tier;
  bool used_grace = false;
  std::int64_t balance_cents = 0;
  std::int32_t remaining_free_seconds = 0;
};

class AccountBook {
 public:
  // {"accounts":[…], "version_manifest":{…}}; fails with what is wrong where.
  static murmo::Result<std::unique_ptr<AccountBook>> from_json(const Json& doc);
  static murmo::Result<std::unique_ptr<AccountBook>> from_file(const std::string& path);

  Reply login(const Json& body);
  Reply verify_two_factor(const Json& body);
  Reply register_account(const Json& body);
  // `origin` is where this service is reached ("http://127.0.0.1:port").
  Reply oauth_start(const Json& body, const std::string& origin);
  // Where the browser goes next: the program's deep link with a code or an error.
  std::string oauth_authorize(const std::string& flow_id);
  Reply oauth_exchange(const Json& body);
  Reply logout(const std::string& token);
  Reply me(const std::string& token);

  bool knows_token(const std::string& token) const;
  // Books `seconds` of transcription to the token's account; nothing for an unknown token.
  std::optional<Charge> charge(const std::string& token, std::uint32_t seconds);

  const Json& version_manifest() const { return manifest_; }

  // Keeps the accounts registered here, the tokens handed out and every
  // account's usage in `path`: read now (a missing file is a first start) and
  // written anew after each change, so that they outlast the process.
  murmo::Result<void> keep_state_in(const std::string& path);

 private:
  AccountBook() = default;
  Json auth_success(const Account& account);  // issues a token; lock held
  void save_state();                          // lock held
  Account* find_email(const std::string& email);
  Account* find_token(const std::string& token);

  mutable std::mutex mutex_;
  std::vector<Account> accounts_;
  std::map<std::string, std::uint64_t> tokens_;      // token → account id
  std::map<std::string, std::uint64_t> challenges_;  // challenge → account id
  std::map<std::string, std::uint64_t> flows_;       // flow id → account id (0: no account)
  std::map<std::string, std::uint64_t> codes_;       // one-time code → account id
  std::uint64_t next_token_id_ = 1;
  Json manifest_;
  std::string state_path_;                 // empty: nothing is kept
  std::vector<std::uint64_t> registered_;  // ids of the accounts registered here
};

// A fresh random identifier of `bytes` random bytes, in hex.
std::string random_hex(std::size_t bytes);

}  // namespace devsvc
