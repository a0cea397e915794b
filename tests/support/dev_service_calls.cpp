/*
 * Helpers that talk to a running DevService through api::ApiClient: post_json sends a JSON body
 * and maps the reply, which sign_in uses for a password sign-in.
 */
#include "support/dev_service_calls.h"

namespace murmo::testing {

const std::vector<std::string> kGrammarSentences = {
    "please send the report to the team by friday",
    "the weather is cold and windy this morning",
    "remind me to call my sister after lunch",
    "open the window before the meeting starts",
};

api::ApiResult<nlohmann::json> post_json(const api::ApiClient& client, const std::string& path,
                                         const nlohmann::json& body) {
  auto req = client.request("POST", path);
  api::set_json_body(req, body);
  auto sent = client.send(req);
  // A transport failure is returned as its own error, before any response mapping.
  if (!sent) return std::unexpected(sent.error());
  return api::map_api_response(*sent);
}

std::vector<std::string> validation_fields(const api::ApiError& e) {
  std::vector<std::string> out;
  for (const auto& [f, m] : e.errors) out.push_back(f);
  return out;
}

std::string sign_in(const api::ApiClient& client, const std::string& email, const std::string& password) {
  auto r = post_json(client, "/api/auth/desktop/login",
                     {{"device_name", "tester on box"}, {"email", email}, {"password", password}});
  // Any failure, or a reply without a token, yields an empty string, so callers test for
  // emptiness.
  if (!r || !r->contains("token")) return "";
  return (*r)["token"].get<std::string>();
}

}  // namespace murmo::testing
