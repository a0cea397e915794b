// The service client: request conventions, the mapping of every reply to a
// record or an ApiError with its texts, and the shared client of the program.
// Any thread; ApiClient copies share one connection cache.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http.h"
#include "api/records.h"
#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"

namespace murmo::api {

using FieldErrors = std::vector<std::pair<std::string, std::string>>;

// The error of every service call.
struct ApiError {
  enum class Kind { Unauthorized, QuotaExceeded, Validation, ClientBug, ServerError, Network, Protocol };

  Kind kind = Kind::ClientBug;
  std::optional<std::string> reason;  // QuotaExceeded
  // QuotaExceeded: the message; ClientBug, ServerError, Network, Protocol: the text.
  std::string message;
  FieldErrors errors;  // Validation

  static ApiError unauthorized() { return ApiError{Kind::Unauthorized, std::nullopt, "", {}}; }
  static ApiError quota_exceeded(std::optional<std::string> reason, std::string message) {
    return ApiError{Kind::QuotaExceeded, std::move(reason), std::move(message), {}};
  }
  static ApiError validation(FieldErrors errors) {
    return ApiError{Kind::Validation, std::nullopt, "", std::move(errors)};
  }
  static ApiError client_bug(std::string text) { return ApiError{Kind::ClientBug, std::nullopt, std::move(text), {}}; }
  static ApiError server_error(std::string text) {
    return ApiError{Kind::ServerError, std::nullopt, std::move(text), {}};
  }
  static ApiError network(std::string text) { return ApiError{Kind::Network, std::nullopt, std::move(text), {}}; }
  static ApiError protocol(std::string text) { return ApiError{Kind::Protocol, std::nullopt, std::move(text), {}}; }

  bool operator==(const ApiError&) const = default;
};

// A service call's outcome; must be looked at, like Result.
template <class T>
class [[nodiscard]] ApiResult : public std::expected<T, ApiError> {
 public:
  using std::expected<T, ApiError>::expected;
  ApiResult(std::expected<T, ApiError> other) : std::expected<T, ApiError>(std::move(other)) {}
};

// The display text every command reply shows.
std::string fmt_api_error(const ApiError& e);
// One-line diagnostic form: Unauthorized, QuotaExceeded { reason: None, message: "…" }, ClientBug("…").
std::string fmt_api_error_debug(const ApiError& e);

// The base with every trailing "/" removed, then the path.
std::string endpoint_url(std::string_view base, std::string_view path);

// At most 500 bytes of the body, cut where a character begins, "…" appended when cut.
std::string truncate_body(std::string_view body);

// Readers of error bodies; a body that is not JSON gives nothing.
std::optional<std::string> error_reason(std::string_view body);
std::optional<std::string> error_message(std::string_view body);
FieldErrors validation_errors(std::string_view body);

// Network with the failure's text; a reply body over the limit is Protocol.
ApiError network_error(const TransportError& failure);

// The ApiError of a reply whose status is not 2xx.
ApiError map_error_status(int status, std::string_view body);
// The body with the string values of secret keys ("token", "password",
// "code", …) replaced by [redacted]; everything else byte for byte.
std::string redact_secrets(std::string_view body);
// Logs the decode failure and gives the Protocol error for it (secrets redacted).
ApiError decode_failure(std::string_view reader_failure, std::string_view body);

// The reply mapping: a 2xx body goes through `decode` (text → Result<T>),
// every other status becomes its ApiError. A body that could not be read counts as empty.
template <class T, class Decode>
ApiResult<T> map_response(const HttpResponse& response, Decode&& decode) {
  std::string body = response.body_error ? std::string() : response.text();
  if (response.status >= 200 && response.status <= 299) {
    Result<T> value = decode(std::string_view(body));
    if (value) return std::move(*value);
    return std::unexpected(decode_failure(value.error().message(), body));
  }
  return std::unexpected(map_error_status(response.status, body));
}

// The mapping with a 2xx body decoded as any JSON value, for records to be
// read from under the rules they have when read from the text.
ApiResult<nlohmann::json> map_api_response(const HttpResponse& response);
// The same for a sign-out, whose 2xx reply with an empty body is null.
ApiResult<nlohmann::json> map_logout_response(const HttpResponse& response);

// The mapping with a 2xx body read as a service record.
template <class T>
ApiResult<T> map_record_response(const HttpResponse& response) {
  return map_response<T>(response, [](std::string_view body) { return base::json::read_text<T>(body); });
}
ApiResult<AuthSuccess> map_auth_response(const HttpResponse& response);

// A compact JSON object with its keys in ascending byte order.
std::string json_body(const nlohmann::json& object);
// Puts `object` into the request as its body, with "content-type:
// application/json" unless the request names a content type already.
void set_json_body(HttpRequest& request, const nlohmann::json& object);

struct ApiClient {
  // Builds the HTTP client with the service settings; a client that cannot be
  // built stops the program.
  explicit ApiClient(std::string base_url);
  ApiClient(std::string base_url, HttpClient http);

  std::string base_url;
  std::optional<std::string> token;
  HttpClient http;

  // A request to `path` with the "accept" header; `bearer` adds the token
  // (the caller checks that there is one).
  HttpRequest request(std::string method, std::string_view path, bool bearer = false) const;
  // Sends; a transport failure becomes network_error.
  ApiResult<HttpResponse> send(const HttpRequest& request, const base::CancellationToken* cancel = nullptr) const;
};

// GET /api/me with the bearer token; Unauthorized without sending when the
// client holds no token. Changes nothing in the client.
ApiResult<Account> fetch_account(const ApiClient& client, const base::CancellationToken* cancel = nullptr);

// The service HTTP client: 120 s per request, 15 s to connect.
Result<HttpClient> build_service_http(HttpOptions options = {});

// The program's one client behind a lock that callers may hold across a request.
class SharedApiClient {
 public:
  explicit SharedApiClient(ApiClient client);

  class Guard {
   public:
    ApiClient& operator*() const { return *client_; }
    ApiClient* operator->() const { return client_; }

   private:
    friend class SharedApiClient;
    Guard(std::mutex& m, ApiClient* c) : lock_(m), client_(c) {}
    std::unique_lock<std::mutex> lock_;
    ApiClient* client_;
  };

  Guard lock() const;
  // A copy taken under the lock, for a request made without holding it.
  ApiClient snapshot() const;

 private:
  struct State {
    explicit State(ApiClient c) : client(std::move(c)) {}
    std::mutex mutex;
    ApiClient client;
  };
  std::shared_ptr<State> state_;
};

}  // namespace murmo::api
