/*
 * Turns service replies into records or ApiError values and builds the requests that produce them.
 * ApiClient::request joins the base URL and path with endpoint_url and adds the accept and bearer
 * headers, and send hands the request to the HTTP client, turning a transport failure into
 * network_error. The header's map_response sends a 2xx body to a decoder and any other status to
 * map_error_status, whose body readers all parse through parse_quietly. A body that fails to
 * decode is redacted, truncated and logged by decode_failure. SharedApiClient keeps one ApiClient
 * behind a mutex, handed out either as a lock-holding Guard or as a copy.
 */
#include "api/client.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "api/status_text.h"
#include "base/json.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace murmo::api {

namespace {

// Error bodies are read as strictly as replies: no byte-order mark, bounded
// nesting, nothing after the value.
std::optional<nlohmann::json> parse_quietly(std::string_view body) {
  // The parse error is dropped, so callers cannot tell a non-JSON body from a missing member.
  auto v = base::json::parse(body);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Gives nothing when v is not an object, the key is absent or its value is not a string;
// {"reason": 3} gives nothing.
std::optional<std::string> string_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string fmt_api_error(const ApiError& e) {
  using K = ApiError::Kind;
  switch (e.kind) {
    case K::Unauthorized:
      return "unauthorized \xE2\x80\x94 please sign in again";
    case K::QuotaExceeded:
      return e.message;
    case K::Validation: {
      // The service's messages say what was wrong (the sign-in page looks for them).
      std::string text = "validation failed";
      // Only the messages are joined, not the field names: [("email","is taken"),("password","too
      // short")] gives "validation failed: is taken; too short", and an empty list gives just
      // "validation failed".
      for (std::size_t i = 0; i < e.errors.size(); ++i) text += (i == 0 ? ": " : "; ") + e.errors[i].second;
      return text;
    }
    case K::ClientBug:
      return "client error: " + e.message;
    case K::ServerError:
      return "server error: " + e.message;
    case K::Network:
      return "network error: " + e.message;
    case K::Protocol:
      return "protocol error: " + e.message;
  }
  // Reached only for a kind value outside the enum.
  return e.message;
}

std::string fmt_api_error_debug(const ApiError& e) {
  using K = ApiError::Kind;
  switch (e.kind) {
    case K::Unauthorized:
      return "Unauthorized";
    case K::QuotaExceeded:
      return fmt::format("QuotaExceeded {{ reason: {}, message: {} }}",
                         e.reason ? "Some(" + base::json::quote_debug(*e.reason) + ")" : std::string("None"),
                         base::json::quote_debug(e.message));
    case K::Validation: {
      std::string list;
      for (const auto& [field, message] : e.errors) {
        if (!list.empty()) list += ", ";
        list += "(" + base::json::quote_debug(field) + ", " + base::json::quote_debug(message) + ")";
      }
      return "Validation([" + list + "])";
    }
    case K::ClientBug:
      return "ClientBug(" + base::json::quote_debug(e.message) + ")";
    case K::ServerError:
      return "ServerError(" + base::json::quote_debug(e.message) + ")";
    case K::Network:
      return "Network(" + base::json::quote_debug(e.message) + ")";
    case K::Protocol:
      return "Protocol(" + base::json::quote_debug(e.message) + ")";
  }
  return "";
}

std::string endpoint_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

std::string truncate_body(std::string_view body) {
  constexpr std::size_t kMax = 500;
  if (body.size() <= kMax) return std::string(body);
  std::size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(body[n]) & 0xC0) == 0x80) --n;
  return std::string(body.substr(0, n)) + "\xE2\x80\xA6";
}

std::optional<std::string> error_reason(std::string_view body) {
  auto v = parse_quietly(body);
  if (!v) return std::nullopt;
  return string_member(*v, "reason");
}

std::optional<std::string> error_message(std::string_view body) {
  auto v = parse_quietly(body);
  if (!v) return std::nullopt;
  // "message" wins over "error"; a body of {"error":"x"} gives "x".
  if (auto m = string_member(*v, "message")) return m;
  return string_member(*v, "error");
}

FieldErrors validation_errors(std::string_view body) {
  FieldErrors out;
  auto v = parse_quietly(body);
  if (!v || !v->is_object()) return out;
  auto errors = v->find("errors");
  if (errors == v->end() || !errors->is_object()) return out;
  // nlohmann keeps object keys in a std::map: ascending byte order.
  for (const auto& [key, value] : errors->items()) {
    // Non-array values and non-string items are skipped: {"errors":{"name":["a",1],"age":"x"}}
    // gives only ("name","a").
    if (!value.is_array()) continue;
    for (const auto& item : value) {
      if (item.is_string()) out.emplace_back(key, item.get<std::string>());
    }
  }
  return out;
}

ApiError network_error(const TransportError& failure) {
  // The service did answer, with more than any reply of it holds.
  if (failure.kind == TransportError::Kind::TooLarge) return ApiError::protocol(failure.to_string());
  // Every other transport failure is reported as Network.
  return ApiError::network(failure.to_string());
}

ApiError map_error_status(int status, std::string_view body) {
  // Checked in this order: 401, 402, 413, 422, then 500 to 599; every other non-2xx status, 3xx
  // included, becomes ClientBug.
  if (status == 401) return ApiError::unauthorized();
  if (status == 402) {
    // A 402 body that is not JSON gives no reason and the default plan-limit message.
    return ApiError::quota_exceeded(error_reason(body), error_message(body).value_or("You've hit your plan limit."));
  }
  if (status == 413) return ApiError::client_bug(fmt::format("413 payload too large: {}", body));
  if (status == 422) return ApiError::validation(validation_errors(body));
  if (status >= 500 && status <= 599) return ApiError::server_error(fmt::format("{}: {}", status_text(status), body));
  return ApiError::client_bug(fmt::format("unexpected status {}: {}", status_text(status), body));
}

std::string redact_secrets(std::string_view body) {
  // The quotes make each match a whole key, so "\"token\"" does not match inside
  // "\"access_token\"".
  static constexpr std::string_view kKeys[] = {"\"token\"",        "\"password\"",      "\"code\"",
                                               "\"access_token\"", "\"refresh_token\"", "\"code_verifier\""};
  std::string out(body);
  for (std::string_view key : kKeys) {
    std::size_t at = 0;
    while ((at = out.find(key, at)) != std::string::npos) {
      std::size_t p = at + key.size();
      auto skip_space = [&] {
        while (p < out.size() && (out[p] == ' ' || out[p] == '\t' || out[p] == '\n' || out[p] == '\r')) ++p;
      };
      skip_space();
      // The key text not followed by a colon, for example a string value equal to a key, is passed
      // over and the search goes on after it.
      if (p >= out.size() || out[p] != ':') {
        at += key.size();
        continue;
      }
      ++p;
      skip_space();
      // Only string values are redacted; numbers, objects and arrays after a secret key stay as
      // they are.
      if (p >= out.size() || out[p] != '"') {
        at += key.size();
        continue;
      }
      std::size_t start = ++p;
      while (p < out.size() && out[p] != '"') p += out[p] == '\\' ? 2 : 1;
      std::size_t end = std::min(p, out.size());
      out.replace(start, end - start, "[redacted]");
      // Resumes after the 10 bytes of "[redacted]" so the replacement is not scanned again:
      // {"token":"abc"} becomes {"token":"[redacted]"}.
      at = start + 10;
    }
  }
  return out;
}

ApiError decode_failure(std::string_view reader_failure, std::string_view body) {
  // A sign-in reply that does not decode may still carry the token.
  std::string cut = truncate_body(redact_secrets(body));
  base::log::error(base::log::target::kApi, "decode response failed",
                   {base::log::display("e", reader_failure), base::log::display("body", cut)});
  return ApiError::protocol(fmt::format("decode response: {} \xE2\x80\x94 body: {}", reader_failure, cut));
}

ApiResult<nlohmann::json> map_api_response(const HttpResponse& response) {
  // Read as the records read from it would read the text (base/json.h).
  return map_response<nlohmann::json>(response,
                                      [](std::string_view body) { return base::json::parse_for_records(body); });
}

ApiResult<nlohmann::json> map_logout_response(const HttpResponse& response) {
  // The service ends a session with an empty success reply.
  if (response.status >= 200 && response.status <= 299 && !response.body_error && response.body.empty()) {
    return nlohmann::json();
  }
  return map_api_response(response);
}

ApiResult<AuthSuccess> map_auth_response(const HttpResponse& response) {
  return map_record_response<AuthSuccess>(response);
}

ApiResult<Account> fetch_account(const ApiClient& client, const base::CancellationToken* cancel) {
  // Without a token nothing is sent.
  if (!client.token) return std::unexpected(ApiError::unauthorized());
  auto res = client.send(client.request("GET", "/api/me", true), cancel);
  if (!res) return std::unexpected(res.error());
  return map_record_response<Account>(*res);
}

std::string json_body(const nlohmann::json& object) {
  // Object keys are kept sorted by byte value, which is the order the service expects.
  return base::json::dump(object);
}

void set_json_body(HttpRequest& request, const nlohmann::json& object) {
  request.body = json_body(object);
  // A content type the caller set already is left as it is.
  if (!request.has_header("content-type")) request.header("content-type", "application/json");
}

// ---------------------------------------------------------------------------

Result<HttpClient> build_service_http(HttpOptions options) {
  // These override any timeouts or user agent in the given options; their other settings are kept.
  options.request_timeout = std::chrono::seconds(120);
  options.connect_timeout = std::chrono::seconds(15);
  options.user_agent = user_agent();
  return HttpClient::build(std::move(options));
}

namespace {
HttpClient must_build() {
  auto http = build_service_http();
  if (!http) {
    // std::_Exit skips exit handlers and the flushing of stdio buffers, so stderr is flushed by
    // hand first.
    std::fprintf(stderr, "HTTP client should build: %s\n", base::json::quote_debug(http.error().chain()).c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*http);
}
}  // namespace

ApiClient::ApiClient(std::string base_url) : ApiClient(std::move(base_url), must_build()) {}

ApiClient::ApiClient(std::string base_url_, HttpClient http_)
    : base_url(std::move(base_url_)), http(std::move(http_)) {}

HttpRequest ApiClient::request(std::string method, std::string_view path, bool bearer) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = endpoint_url(base_url, path);
  r.header("accept", "application/json");
  // Asking for bearer with no token sends the request without an authorization header rather than
  // failing.
  if (bearer && token) r.header("authorization", "Bearer " + *token);
  return r;
}

ApiResult<HttpResponse> ApiClient::send(const HttpRequest& request, const base::CancellationToken* cancel) const {
  auto res = http.send(request, cancel);
  if (!res) return std::unexpected(network_error(res.error()));
  return std::move(*res);
}

SharedApiClient::SharedApiClient(ApiClient client) : state_(std::make_shared<State>(std::move(client))) {}

SharedApiClient::Guard SharedApiClient::lock() const {
  // The Guard holds the mutex until it is destroyed, so a caller holding it across a request
  // blocks every other lock and snapshot.
  return Guard(state_->mutex, &state_->client);
}

ApiClient SharedApiClient::snapshot() const {
  std::lock_guard lock(state_->mutex);
  // The copy shows the base URL and token as they stood under the lock; later changes to the
  // shared client do not reach it.
  return state_->client;
}

}  // namespace murmo::api
