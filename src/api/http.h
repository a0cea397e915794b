// A thin HTTP client over libcurl: one connection cache per client (copies share
// it), fixed time-outs, lower-case header names, bodies of known length,
// redirects followed as api/redirect.h decides, and transfers that a
// cancellation token aborts at once. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"

namespace murmo::api {

// "MurmoDesktop/1.0.1"
std::string user_agent();

struct HttpOptions {
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::string user_agent = api::user_agent();
  // Certificates to trust instead of the system store (tests with their own CA).
  std::optional<std::string> ca_file;
};

// The most of a reply body that is kept, far above any reply of the service or
// the update manifest; a longer reply ends its transfer at once.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{4} << 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // names are sent in lower case
  std::optional<std::string> body;

  static HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
  }
  HttpRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  bool has_header(std::string_view name) const;
};

struct HttpResponse {
  int status = 0;
  Headers headers;   // lower-case names, in the order received
  std::string body;  // raw bytes; empty when reading failed
  // Set when the status line and headers arrived but the body did not.
  std::optional<std::string> body_error;

  std::optional<std::string> header(std::string_view name) const;
  // The body decoded as UTF-8, each invalid sequence replaced by U+FFFD.
  std::string text() const;
};

// Why no reply arrived. The display text follows the common client forms:
// "builder error", "error sending request for url (http://…/)"; a body over
// kMaxReplyBodyBytes gives "reply body larger than 4 MiB for url (…)".
struct TransportError {
  enum class Kind { Builder, Request, Body, Cancelled, TooLarge };
  Kind kind = Kind::Request;
  std::string url;     // empty when the URL itself was the problem
  std::string detail;  // libcurl's description, for diagnostics only

  std::string to_string() const;
};

class HttpClient {
 public:
  // Fails only when libcurl cannot set up its shared state.
  static Result<HttpClient> build(HttpOptions options = {});

  // Sends the request and reads the whole reply; a redirect that is not
  // followed is the reply. A cancelled token aborts the transfer and drops its
  // connection.
  [[nodiscard]] std::expected<HttpResponse, TransportError> send(const HttpRequest& request,
                                                                 const base::CancellationToken* cancel = nullptr) const;

  // Handles shared by copies of this client (for tests).
  long use_count() const { return shared_.use_count(); }

 private:
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace murmo::api
