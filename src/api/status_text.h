// The standard reason phrases of HTTP status codes, for the texts of service
// errors ("404 Not Found"). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmo::api {

// The standard reason phrase of a status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(int status);
// "404 Not Found"
std::string status_text(int status);

}  // namespace murmo::api
