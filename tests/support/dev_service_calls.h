// Calls that the tests of the local stand-in service share: JSON posts and a
// password sign-in through the program's own client, and the sentences of a
// grammar model. Test threads.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/client.h"
#include "support/dev_service.h"

namespace murmo::testing {

// Sentences that a DevService started with them knows as its grammar.
extern const std::vector<std::string> kGrammarSentences;

api::ApiResult<nlohmann::json> post_json(const api::ApiClient& client, const std::string& path,
                                         const nlohmann::json& body);
// The field names of a Validation error.
std::vector<std::string> validation_fields(const api::ApiError& e);
// A password sign-in; the token, or "" when the service gave none.
std::string sign_in(const api::ApiClient& client, const std::string& email = kDevEmail,
                    const std::string& password = kDevPassword);

}  // namespace murmo::testing
