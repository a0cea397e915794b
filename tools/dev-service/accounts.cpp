/*
 * Keeps the dev service's accounts in memory and answers its sign-in, second-factor, registration,
 * provider sign-in, logout, profile and usage-charging requests with JSON bodies and status codes.
 * A book is built from an accounts document, which from_file parses and passes to from_json.
 * keep_state_in may then attach a state file, loading registered accounts, tokens, the token
 * counter and usage from it, and writing it back whenever these change. Public methods take
 * mutex_, and find_email, find_token, auth_success and save_state are called from methods that
 * already hold it, or before the book is shared. The challenge, flow and code maps hold single-use
 * steps between requests and are never saved.
 */
#include "accounts.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "base/files.h"

namespace devsvc {

namespace {

// The plan of an account that names none, and the base that a listed plan's keys are laid over.
Json default_plan() {
  return Json{{"tier", "free"},
              {"on_pro", false},
              {"pro_renews_at", nullptr},
              {"pro_on_grace_period", false},
              {"pro_ends_at", nullptr},
              {"credit_balance_cents", 0},
              {"payg_grace_active", false}};
}

// Usage for a fresh month: an allowance of 1800 free seconds, none used.
Json default_usage() {
  return Json{{"free_seconds_used_this_month", 0},   {"free_seconds_allowance", 1800},
              {"remaining_free_seconds", 1800},      {"member_monthly_limit_seconds", nullptr},
              {"member_seconds_used_this_month", 0}, {"member_remaining_seconds", nullptr}};
}

// `base` with the keys of `given` put over it, keys in base's order.
Json merged(Json base, const Json& given) {
  for (const auto& [k, v] : given.items()) base[k] = v;
  return base;
}

// Each field maps to a one-message list, and the top message is that of the first field in key
// order. Callers always pass at least one entry.
Reply field_errors(const std::map<std::string, std::string>& errors) {
  Json errs = Json::object();
  for (const auto& [field, message] : errors) errs[field] = Json::array({message});
  return Reply{422, Json{{"message", errors.begin()->second}, {"errors", errs}}};
}

Reply invalid(const std::string& field, const std::string& message) {
  return field_errors({{field, message}});
}

// The named text fields of a JSON body; a 422 naming every one that is
// missing, empty or not a string.
std::optional<Reply> require_texts(const Json& body, std::initializer_list<const char*> keys) {
  // Collecting every problem before answering means a body missing several fields names them all
  // in one 422. For example, an empty login body lists device_name, email and password.
  std::map<std::string, std::string> missing;
  for (const char* k : keys) {
    auto it = body.find(k);
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) {
      missing[k] = fmt::format("The {} field is required.", k);
    }
  }
  if (missing.empty()) return std::nullopt;
  return field_errors(missing);
}

// Only called after require_texts has passed for this key, so at() finds a string.
std::string text(const Json& body, const char* key) {
  return body.at(key).get<std::string>();
}

Json user_json(const Account& a) {
  return Json{{"id", a.id}, {"name", a.name}, {"email", a.email}, {"store_transcripts", a.store_transcripts}};
}

// index gives the error prefix and the default id: the entry at index 2 without an id gets id 3. A
// missing or mistyped required key throws inside the try and comes back as that entry's error.
murmo::Result<Account> read_account(const Json& j, std::size_t index) {
  auto where = [&](const std::string& what) { return fmt::format("accounts[{}]: {}", index, what); };
  if (!j.is_object()) return murmo::fail(where("not an object"));
  Account a;
  try {
    a.id = j.value("id", static_cast<std::uint64_t>(index + 1));
    a.name = j.at("name").get<std::string>();
    a.email = j.at("email").get<std::string>();
    a.password = j.at("password").get<std::string>();
    a.store_transcripts = j.value("store_transcripts", false);
    a.oauth_providers = j.value("oauth", std::vector<std::string>{});
    // An absent or null second_factor means no second step. When it is present, code is required
    // and methods defaults to totp.
    if (auto sf = j.find("second_factor"); sf != j.end() && !sf->is_null()) {
      a.second_factor_methods = sf->value("methods", std::vector<std::string>{"totp"});
      a.second_factor_code = sf->at("code").get<std::string>();
      std::string form = sf->value("reply_form", "flagged");
      if (form == "flagged") {
        a.challenge_form = ChallengeForm::Flagged;
      } else if (form == "challenge_only") {
        a.challenge_form = ChallengeForm::ChallengeOnly;
      } else if (form == "flag_false") {
        a.challenge_form = ChallengeForm::FlagFalse;
      } else {
        return murmo::fail(where("second_factor.reply_form is one of flagged, challenge_only, flag_false"));
      }
      if (a.second_factor_methods.empty()) return murmo::fail(where("second_factor.methods is empty"));
    }
    a.team = j.value("team", Json());
    a.membership = j.value("membership", Json());
    a.plan = merged(default_plan(), j.value("plan", Json::object()));
    Json usage = j.value("usage", Json::object());
    a.usage = merged(default_usage(), usage);
    // Derived only when the document gave no remaining figure: an allowance of 1800 with 300 used
    // gives 1500. A given value is kept even if it disagrees.
    if (!usage.contains("remaining_free_seconds")) {
      a.usage["remaining_free_seconds"] = a.usage["free_seconds_allowance"].get<std::int64_t>() -
                                          a.usage["free_seconds_used_this_month"].get<std::int64_t>();
    }
  } catch (const Json::exception& e) {
    return murmo::fail(where(e.what()));
  }
  return a;
}

}  // namespace

// Each byte becomes two hex digits, so 20 bytes give a 40-character token. The lock serializes use
// of the one shared random device.
std::string random_hex(std::size_t bytes) {
  static std::mutex m;
  static std::random_device rd;
  std::lock_guard lock(m);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

murmo::Result<std::unique_ptr<AccountBook>> AccountBook::from_json(const Json& doc) {
  if (!doc.is_object() || !doc.contains("accounts") || !doc["accounts"].is_array()) {
    return murmo::fail("accounts file: an object with an \"accounts\" array");
  }
  std::unique_ptr<AccountBook> book(new AccountBook());
  const Json& list = doc["accounts"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto a = read_account(list[i], i);
    if (!a) return std::unexpected(a.error());
    // Emails must be unique, because sign-in finds accounts by email and a second account with the
    // same email could never be reached.
    if (book->find_email(a->email) != nullptr) return murmo::fail("accounts file: two accounts use " + a->email);
    book->accounts_.push_back(std::move(*a));
  }
  // Without a version_manifest, the book serves one with no platforms.
  book->manifest_ = doc.value("version_manifest", Json{{"platforms", Json::object()}});
  return book;
}

murmo::Result<std::unique_ptr<AccountBook>> AccountBook::from_file(const std::string& path) {
  auto text = murmo::base::files::read_file(path);
  if (!text) return murmo::fail("read accounts file " + path + ": " + murmo::base::files::os_error_text(text.error()));
  // Parsing without exceptions: a failure yields a discarded value, which is checked next.
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return murmo::fail("accounts file " + path + " is not JSON");
  return from_json(doc);
}

Account* AccountBook::find_email(const std::string& email) {
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.email == email; });
  return it == accounts_.end() ? nullptr : &*it;
}

// Looks up the token's account id, then the account with that id. An id whose account is absent
// counts as an unknown token.
Account* AccountBook::find_token(const std::string& token) {
  auto t = tokens_.find(token);
  if (t == tokens_.end()) return nullptr;
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == t->second; });
  return it == accounts_.end() ? nullptr : &*it;
}

// The token id only grows. The new token is saved at once, so it survives a restart when a state
// file is kept.
Json AccountBook::auth_success(const Account& account) {
  std::string token = random_hex(20);
  tokens_[token] = account.id;
  Json reply{{"token", token}, {"token_id", next_token_id_++}, {"user", user_json(account)}, {"plan", account.plan}};
  save_state();
  return reply;
}

// Must follow building the book from the accounts file, because state accounts whose email that
// file already holds are skipped.
murmo::Result<void> AccountBook::keep_state_in(const std::string& path) {
  std::lock_guard lock(mutex_);
  state_path_ = path;
  auto text = murmo::base::files::read_file(path);
  // A missing file is not an error: the current state is written to start one. Any other read
  // failure is an error.
  if (!text) {
    if (text.error() != ENOENT)
      return murmo::fail("read state file " + path + ": " + murmo::base::files::os_error_text(text.error()));
    save_state();
    return {};
  }
  const Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return murmo::fail("state file " + path + " is not a JSON object");
  try {
    const Json registered = doc.value("registered", Json::array());
    for (std::size_t i = 0; i < registered.size(); ++i) {
      auto a = read_account(registered[i], i);
      if (!a) return murmo::fail("state file " + path + ": " + a.error().message());
      if (find_email(a->email) != nullptr) continue;  // the accounts file now has it
      registered_.push_back(a->id);
      accounts_.push_back(std::move(*a));
    }
    const Json usage = doc.value("usage", Json::object());
    // Usage is keyed by the account id as text and laid over the account's usage, so keys absent
    // from the state keep their values.
    for (const auto& [id, used] : usage.items()) {
      for (auto& a : accounts_)
        if (std::to_string(a.id) == id) a.usage = merged(a.usage, used);
    }
    const Json tokens = doc.value("tokens", Json::object());
    for (const auto& [token, id] : tokens.items()) tokens_[token] = id.get<std::uint64_t>();
    // Kept unchanged when the file has no counter.
    next_token_id_ = doc.value("next_token_id", next_token_id_);
  } catch (const Json::exception& e) {
    return murmo::fail("state file " + path + ": " + e.what());
  }
  return {};
}

// Usage is written for every account, but full records only for accounts registered through the
// service. Accounts from the accounts file are read from that file again on the next start.
void AccountBook::save_state() {
  if (state_path_.empty()) return;
  Json registered = Json::array();
  Json usage = Json::object();
  for (const auto& a : accounts_) {
    usage[std::to_string(a.id)] = a.usage;
    if (std::find(registered_.begin(), registered_.end(), a.id) == registered_.end()) continue;
    registered.push_back(
        Json{{"id", a.id}, {"name", a.name}, {"email", a.email}, {"password", a.password}, {"plan", a.plan}});
  }
  const Json doc{{"registered", registered}, {"tokens", tokens_}, {"next_token_id", next_token_id_}, {"usage", usage}};
  // A whole file or none: a fresh private file beside it (never through a
  // link, never a leftover's mode), then moved over it.
  auto staging = murmo::base::files::write_temp_beside(state_path_, doc.dump(2) + "\n", 0600);
  // On any failure the staging file is removed and the old state stays in place. The request still
  // succeeds, and only a message goes to stderr.
  if (!staging || ::rename(staging->c_str(), state_path_.c_str()) != 0) {
    if (staging) (void)::unlink(staging->c_str());
    std::fprintf(stderr, "murmo-dev-service: could not save %s\n", state_path_.c_str());
  }
}

Reply AccountBook::login(const Json& body) {
  // Field checks run before the lock, since they only read the body.
  if (auto bad = require_texts(body, {"device_name", "email", "password"})) return *bad;
  std::lock_guard lock(mutex_);
  Account* a = find_email(text(body, "email"));
  // An unknown email and a wrong password get the same reply, on the email field.
  if (a == nullptr || a->password != text(body, "password")) {
    return invalid("email", "These credentials do not match our records.");
  }
  if (a->second_factor_methods.empty()) return Reply{200, auth_success(*a)};
  // With a second factor, no token is issued yet: the challenge ties the next verify call to this
  // account.
  std::string challenge = random_hex(16);
  challenges_[challenge] = a->id;
  Json reply;
  // Flagged sets two_factor_required to true, FlagFalse sets it to false, and ChallengeOnly leaves
  // the key out.
  if (a->challenge_form == ChallengeForm::Flagged) reply["two_factor_required"] = true;
  if (a->challenge_form == ChallengeForm::FlagFalse) reply["two_factor_required"] = false;
  reply["challenge"] = challenge;
  reply["methods"] = a->second_factor_methods;
  return Reply{200, reply};
}

Reply AccountBook::verify_two_factor(const Json& body) {
  if (auto bad = require_texts(body, {"challenge", "code", "device_name", "method"})) return *bad;
  std::lock_guard lock(mutex_);
  auto c = challenges_.find(text(body, "challenge"));
  if (c == challenges_.end()) return invalid("challenge", "The sign-in attempt has expired. Please sign in again.");
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == c->second; });
  const Account& a = *it;
  const auto& methods = a.second_factor_methods;
  if (std::find(methods.begin(), methods.end(), text(body, "method")) == methods.end()) {
    return invalid("method", "This sign-in method is not enabled for the account.");
  }
  if (text(body, "code") != a.second_factor_code) return invalid("code", "The code is invalid.");
  // The challenge is dropped only on success, so a wrong method or code can be retried with the
  // same challenge.
  challenges_.erase(c);
  return Reply{200, auth_success(a)};
}

Reply AccountBook::register_account(const Json& body) {
  if (auto bad = require_texts(body, {"device_name", "email", "name", "password"})) return *bad;
  std::lock_guard lock(mutex_);
  std::string email = text(body, "email");
  // Checks run in order and the first failure is returned: the email's shape, then an email
  // already taken, then a password shorter than 8 characters.
  if (email.find('@') == std::string::npos) return invalid("email", "The email must be a valid email address.");
  if (find_email(email) != nullptr) return invalid("email", "The email has already been taken.");
  if (text(body, "password").size() < 8) return invalid("password", "The password must be at least 8 characters.");
  Account a;
  a.id = 1;
  // The new id is one past the largest id in use: with ids 1, 2 and 7 it is 8, so gaps are not
  // reused.
  for (const auto& other : accounts_) a.id = std::max(a.id, other.id + 1);
  a.name = text(body, "name");
  a.email = email;
  a.password = text(body, "password");
  a.plan = default_plan();
  a.usage = default_usage();
  registered_.push_back(a.id);
  accounts_.push_back(a);
  // 201 for a created account, with the same body as a sign-in.
  return Reply{201, auth_success(accounts_.back())};
}

Reply AccountBook::oauth_start(const Json& body, const std::string& origin) {
  if (auto bad = require_texts(body, {"device_name", "provider"})) return *bad;
  std::lock_guard lock(mutex_);
  std::string provider = text(body, "provider");
  bool known = false;
  std::uint64_t who = 0;
  // The first account that lists the provider is the one that signs in through it.
  for (const auto& a : accounts_) {
    for (const auto& p : a.oauth_providers) {
      if (p == provider) {
        known = true;
        if (who == 0) who = a.id;
      }
    }
  }
  // google is accepted even when no account lists it. Its flow then keeps who at 0 and is denied
  // at the authorize step.
  if (!known && provider != "google") return invalid("provider", "The selected provider is invalid.");
  std::string flow = random_hex(16);
  flows_[flow] = who;
  return Reply{
      200,
      Json{{"authorization_url", origin + "/oauth/authorize?flow=" + flow}, {"flow_id", flow}, {"expires_in", 600}}};
}

// The flow is single-use: it is erased before the outcome is known, so a denied flow cannot be
// retried either.
std::string AccountBook::oauth_authorize(const std::string& flow_id) {
  std::lock_guard lock(mutex_);
  auto f = flows_.find(flow_id);
  if (f == flows_.end()) return "murmo://auth/callback?error=invalid_request";
  std::uint64_t who = f->second;
  flows_.erase(f);
  if (who == 0) return "murmo://auth/callback?error=access_denied";
  // The code stands for the account until oauth_exchange turns it into a token.
  std::string code = random_hex(16);
  codes_[code] = who;
  return "murmo://auth/callback?code=" + code;
}

Reply AccountBook::oauth_exchange(const Json& body) {
  if (auto bad = require_texts(body, {"code"})) return *bad;
  std::lock_guard lock(mutex_);
  auto c = codes_.find(text(body, "code"));
  if (c == codes_.end()) return invalid("code", "The sign-in code is invalid or has expired.");
  std::uint64_t who = c->second;
  // Erased before the token is issued, so each code signs in only once.
  codes_.erase(c);
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == who; });
  return Reply{200, auth_success(*it)};
}

Reply AccountBook::logout(const std::string& token) {
  std::lock_guard lock(mutex_);
  // erase returns 0 for an unknown token, which gives the same 401 that me gives.
  if (tokens_.erase(token) == 0) return Reply{401, Json{{"message", "Unauthenticated."}}};
  save_state();
  // As the service does: nothing to say.
  return Reply{200, Json()};
}

Reply AccountBook::me(const std::string& token) {
  std::lock_guard lock(mutex_);
  Account* a = find_token(token);
  if (a == nullptr) return Reply{401, Json{{"message", "Unauthenticated."}}};
  return Reply{200, Json{{"user", user_json(*a)},
                         {"team", a->team},
                         {"membership", a->membership},
                         {"plan", a->plan},
                         {"usage", a->usage}}};
}

bool AccountBook::knows_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return tokens_.contains(token);
}

// Adds the seconds to this month's use and sets remaining to allowance minus used, with no floor.
// With an allowance of 1800 and 1799 used, charging 3 gives 1802 used and -2 remaining. An unknown
// token gets no charge.
std::optional<Charge> AccountBook::charge(const std::string& token, std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  Account* a = find_token(token);
  if (a == nullptr) return std::nullopt;
  Json& u = a->usage;
  std::int64_t used = u["free_seconds_used_this_month"].get<std::int64_t>() + seconds;
  std::int64_t remaining = u["free_seconds_allowance"].get<std::int64_t>() - used;
  u["free_seconds_used_this_month"] = used;
  u["remaining_free_seconds"] = remaining;
  save_state();
  Charge c;
  // A missing tier reads as free, and a credit balance that is not an integer reads as 0.
  c.tier = a->plan.value("tier", "free");
  c.balance_cents =
      a->plan["credit_balance_cents"].is_number_integer() ? a->plan["credit_balance_cents"].get<std::int64_t>() : 0;
  // Clamped at the bottom to fit the 32-bit reply field; the stored usage keeps the full figure.
  c.remaining_free_seconds = static_cast<std::int32_t>(std::max<std::int64_t>(remaining, INT32_MIN));
  return c;
}

}  // namespace devsvc
