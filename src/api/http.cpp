/*
 * Sends HTTP requests through libcurl one hop at a time. HttpClient::build sets up a cache of
 * connections, DNS answers and TLS sessions, guarded by one mutex per lock kind, and copies of the
 * client reach it through a shared pointer. send checks the URL and header syntax, then loops over
 * send_hop. send_hop drives one easy handle on its own multi stack, collects status, headers and
 * body through on_header and on_body, and reports where a redirect points. next_hop decides
 * whether and how each redirect is followed, under one deadline for the whole chain and a token
 * that can wake the poll early.
 */
#include "api/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>

#include "api/curl_ptr.h"
#include "api/redirect.h"
#include "base/build_config.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/utf8.h"

namespace murmo::api {

// The product token and the build's version string, joined by a slash; this is the default of
// HttpOptions::user_agent.
std::string user_agent() {
  return std::string("MurmoDesktop/") + base::build::kVersion;
}

namespace {

// Casts to unsigned char first because std::tolower on a negative char value is undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Empty names are refused, so a header line can never start with a colon.
bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

// Visible ASCII, blanks, tabs and bytes above 0x7f; no other control characters.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // A value holding CR or LF fails here, so a caller's value cannot split into a second header
    // line.
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// Blanks and tabs go from both ends, and CR and LF also go from the end, because each line libcurl
// hands to on_header still ends with them.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// libcurl's global setup runs once per process, however many clients are built and from whichever
// threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Checks the URL as the request builder would and returns its normalised form.
std::optional<std::string> normalise_url(const std::string& url) {
  CurlUrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  const auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty() || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  // The URL as libcurl rebuilds it from its parts; send uses it as the first hop and names it in
  // every later error.
  return url_part(u.get(), CURLUPART_URL);
}

// State that on_body and on_header share for one transfer. headers_done marks the blank line after
// a header block, and too_large records that on_body stopped the transfer.
struct Transfer {
  HttpResponse response;
  bool headers_done = false;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  // The test subtracts so that the sum cannot overflow. With 4,194,000 bytes held and a 500-byte
  // chunk, 500 > 4,194,304 − 4,194,000 = 304, so the transfer stops.
  if (bytes > kMaxReplyBodyBytes - t->response.body.size()) {
    // Any count other than `bytes` ends the transfer at once.
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new reply (after an interim 1xx) replaces what came before.
    t->response.headers.clear();
    t->response.body.clear();
    t->headers_done = false;
    auto sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200 and "HTTP/2
    // 404" gives 404. A line with no space leaves the status at 0.
    t->response.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    // The empty line ends a header block; send_hop uses this to tell a reply whose body failed
    // from one that never arrived.
    t->headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Names are stored trimmed and lower-cased, values trimmed; other lines without a colon are
    // dropped.
    t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * n;
}

}  // namespace

// Lowers both the asked name and each stored name, since callers may store names in any case.
bool HttpRequest::has_header(std::string_view name) const {
  std::string want = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

// Only the asked name is lowered, because on_header already stores names lowered; when a header
// repeats, the first one received wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return std::nullopt;
}

std::string HttpResponse::text() const {
  return base::utf8::lossy(body);
}

std::string TransportError::to_string() const {
  std::string kind_text;
  switch (kind) {
    case Kind::Builder:
      kind_text = "builder error";
      break;
    case Kind::Request:
    // A cancelled transfer reads the same as a failed send; only kind tells the two apart.
    case Kind::Cancelled:
      kind_text = "error sending request";
      break;
    case Kind::Body:
      kind_text = "error decoding response body";
      break;
    case Kind::TooLarge:
      kind_text = fmt::format("reply body larger than {} MiB", kMaxReplyBodyBytes >> 20);
      break;
  }
  // An empty url leaves the kind text alone, as happens for an invalid URL in send.
  if (url.empty()) return kind_text;
  return fmt::format("{} for url ({})", kind_text, url);
}

// Held through a shared pointer so that every copy of a client uses one cache, which is freed when
// the last copy goes.
struct HttpClient::Shared {
  HttpOptions options;
  // The locks outlive the cache that uses them.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CurlSharePtr share;
};

namespace {
// libcurl calls this around each use of shared data. It picks the mutex by curl_lock_data and
// ignores the access kind, so readers also take the mutex exclusively.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

// One transfer's handles. The transfer leaves its stack before either goes,
// and the header list outlives both.
struct TransferHandles {
  CurlListPtr headers;
  CurlMultiPtr multi;
  CurlEasyPtr easy;
  bool added = false;

  // Either init may return null; send_hop checks both before using them.
  TransferHandles() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~TransferHandles() {
    // Only a handle that was added is removed, so a failure before curl_multi_add_handle skips
    // this step.
    if (added) curl_multi_remove_handle(multi.get(), easy.get());
  }
  TransferHandles(const TransferHandles&) = delete;
  TransferHandles& operator=(const TransferHandles&) = delete;

  // False when libcurl is out of memory; the list is then as it was.
  bool add_header(const std::string& line) {
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (longer == nullptr) return false;
    (void)headers.release();  // the same list, now one longer
    // Released first so that reset does not free the list it is about to own; when the list was
    // empty, `longer` is the new first node.
    headers.reset(longer);
    return true;
  }
};
}  // namespace

// A failing step returns the error, and the partly built Shared is freed with its shared pointer.
Result<HttpClient> HttpClient::build(HttpOptions options) {
  global_init();
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->share.reset(curl_share_init());
  CURLSH* share = shared->share.get();
  if (share == nullptr) return fail("builder error: cannot create the connection cache");
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // The address of the array inside the heap-held Shared, which stays put however the client is
  // copied or moved.
  curl_share_setopt(share, CURLSHOPT_USERDATA, &shared->locks);
  // Connections, DNS answers and TLS sessions are reused across all transfers of this client and
  // its copies.
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      return fail("builder error: cannot share connections");
    }
  }
  return HttpClient(std::move(shared));
}

namespace {

// One reply, and where it points when it is a redirect to an http(s) URL.
struct Hop {
  HttpResponse response;
  std::optional<std::string> location;
};

// One transfer, no redirect followed. Failures name `shown_url`, the URL the
// caller asked for.
std::expected<Hop, TransportError> send_hop(const HttpOptions& opt, CURLSH* share, const HttpRequest& request,
                                            const std::string& shown_url,
                                            std::chrono::steady_clock::time_point deadline,
                                            const base::CancellationToken* cancel) {
  using Kind = TransportError::Kind;
  // Rounded up, so 0.4 ms left becomes 1 ms rather than 0, which libcurl's timeout option takes as
  // no limit. With no time left, the hop fails before any handle is made.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::unexpected(TransportError{Kind::Request, shown_url, "timed out"});

  TransferHandles g;
  const auto cannot_create = [&] {
    return std::unexpected(TransportError{Kind::Builder, shown_url, "cannot create a transfer"});
  };
  if (!g.easy || !g.multi) return cannot_create();
  bool listed = true;
  // Once an append fails, `listed` stays false and no later append runs; the failure is reported
  // after the list is complete.
  for (const auto& [name, value] : request.headers) listed = listed && g.add_header(lower(name) + ": " + value);
  // The client's agent is sent only when the caller gave none, whatever case the caller used.
  if (!request.has_header("user-agent")) listed = listed && g.add_header("user-agent: " + opt.user_agent);
  // No "Expect: 100-continue" round trip for larger bodies.
  listed = listed && g.add_header("Expect:");

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = g.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  // Stops libcurl from using signals, which matters when transfers run on several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The transfer gets the rest of the chain's deadline, not the full request timeout.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects come back as replies, and send decides whether to follow them.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (opt.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, opt.ca_file->c_str());
  // A reply that announces a longer body fails before any of it arrives.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBodyBytes));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

  // A GET without a body is a plain GET. Any other method, or a GET with a body, sends the body
  // with an explicit size, so bytes after a zero byte are kept.
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    // Static so that the pointer handed to libcurl stays valid for the whole transfer when there
    // is no body.
    static const std::string kEmpty;
    const std::string& body = request.body ? *request.body : kEmpty;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    // POSTFIELDS makes the request a POST; for any other method, such as PUT, only the verb is
    // replaced and the body stays.
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Adds an explicit length unless the caller set one; for example, an empty PUT gets
    // "content-length: 0".
    if (!request.has_header("content-length")) {
      listed = listed && g.add_header(fmt::format("content-length: {}", body.size()));
    }
    // libcurl would otherwise label a raw body as a url-encoded form.
    if (!request.has_header("content-type")) listed = listed && g.add_header("Content-Type:");
  }
  // A failed append is reported like a failed handle, before the list is attached.
  if (!listed) return cannot_create();
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, g.headers.get());

  if (curl_multi_add_handle(g.multi.get(), e) != CURLM_OK) {
    return std::unexpected(TransportError{Kind::Builder, shown_url, "cannot start the transfer"});
  }
  g.added = true;

  std::atomic<bool> aborted{false};
  base::CancelRegistration reg;
  if (cancel != nullptr) {
    CURLM* multi = g.multi.get();
    // The callback may run on another thread. It sets the flag and wakes curl_multi_poll, which
    // would otherwise wait up to a second.
    reg = cancel->on_cancel([&aborted, multi] {
      aborted = true;
      curl_multi_wakeup(multi);
    });
  }

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    // Checked before each step, so a cancel that comes between steps ends the loop without further
    // I/O.
    if (aborted) break;
    if (curl_multi_perform(g.multi.get(), &running) != CURLM_OK) {
      // A stack failure is reported like a failed transfer, with libcurl's text for this code when
      // errbuf is empty.
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(g.multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    // Waits for socket activity, a wakeup from the cancel callback, or at most 1000 ms.
    curl_multi_poll(g.multi.get(), nullptr, 0, 1000, nullptr);
  }
  // Ended while `aborted` and the multi stack still exist, since the callback refers to both.
  reg.reset();

  if (aborted) return std::unexpected(TransportError{Kind::Cancelled, shown_url, "cancelled"});
  // Two routes lead to this error: on_body refusing a chunk, and libcurl refusing an announced
  // length.
  if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(TransportError{Kind::TooLarge, shown_url, "reply body over the limit"});
  }
  // No usable reply arrived: the transfer failed before the header block ended or before any
  // status line. A refused connection, for example, gives "error sending request for url (…)".
  if (result != CURLE_OK && !(t.headers_done && t.response.status > 0)) {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    return std::unexpected(TransportError{Kind::Request, shown_url, detail});
  }
  Hop hop;
  if (result != CURLE_OK) {
    // The reply arrived but its body did not: the status still counts.
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    // Partial bytes are dropped, so a body is either whole or empty.
    t.response.body.clear();
    t.response.body_error = TransportError{Kind::Body, shown_url, detail}.to_string();
  }
  // The Location resolved against this hop's URL, as libcurl would follow it.
  char* target = nullptr;
  // libcurl works out the redirect target even with following off. A target outside http(s)
  // normalises to none, so that reply is returned as it is.
  if (is_redirect(t.response.status) && curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
      target != nullptr) {
    hop.location = normalise_url(target);
  }
  hop.response = std::move(t.response);
  return hop;
}

}  // namespace

std::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request,
                                                             const base::CancellationToken* cancel) const {
  using Kind = TransportError::Kind;
  auto url = normalise_url(request.url);
  // The url field stays empty because the URL itself is what failed.
  if (!url) return std::unexpected(TransportError{Kind::Builder, "", "invalid URL"});
  for (const auto& [name, value] : request.headers) {
    // Every header is checked before any transfer starts, so a bad one never reaches the wire.
    if (!valid_header_name(name) || !valid_header_value(value)) {
      return std::unexpected(TransportError{Kind::Builder, *url, "invalid header"});
    }
  }
  // Redirects are followed here rather than by libcurl, so that each hop's
  // method, body and headers are chosen (api/redirect.h). The time-out covers
  // the whole chain.
  const auto deadline = std::chrono::steady_clock::now() + shared_->options.request_timeout;
  // A working copy, so each hop's changes leave the caller's request untouched.
  HttpRequest hop = request;
  hop.url = *url;
  for (int followed = 0;; ++followed) {
    // Errors on every hop name the first URL, not the URL of that hop.
    auto sent = send_hop(shared_->options, shared_->share.get(), hop, *url, deadline, cancel);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (!sent->location) return std::move(sent->response);
    auto next = next_hop(hop.method, hop.body.has_value(), hop.url, sent->response.status, *sent->location);
    if (!next) {
      // Answered as it came: a 3xx reply, which the caller's mapping refuses.
      base::log::warn(base::log::target::kApi, "redirect not followed",
                      {base::log::num("status", sent->response.status), base::log::str("method", hop.method),
                       base::log::str("from", origin_of(hop.url).value_or("")),
                       base::log::str("to", origin_of(*sent->location).value_or(""))});
      return std::move(sent->response);
    }
    // When `followed` equals kMaxRedirects, that many redirects have already been taken, so one
    // more redirect reply ends the chain with an error.
    if (followed == kMaxRedirects) return std::unexpected(TransportError{Kind::Request, *url, "too many redirects"});
    hop.url = std::move(*sent->location);
    hop.method = std::move(next->method);
    // Dropping the body also removes the headers that describe it, so no stale length or type goes
    // out with a request that has no body.
    if (!next->keeps_body) {
      hop.body.reset();
      std::erase_if(hop.headers, [](const auto& h) { return describes_body(h.first); });
    }
    // Credential headers are removed whenever next_hop says they do not carry over to the new URL.
    if (!next->keeps_credentials) std::erase_if(hop.headers, [](const auto& h) { return is_credential(h.first); });
  }
}

}  // namespace murmo::api
