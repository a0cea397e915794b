// A scripted HTTP(S) server on 127.0.0.1 with a free port, for tests of the
// service client: per-path replies (statuses, bodies, held or cut replies) and
// a record of every request it saw. Handlers run on the server's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "http-form/request_body.h"

namespace httplib {
class Server;
}

namespace murmo::testing {

using http_form::FormPart;

struct ServedRequest {
  std::string method;
  std::string path;
  // Names exactly as the client sent them, in the order the server stores them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             // empty for a multipart form: see parts
  std::vector<FormPart> parts;  // in the order they were sent
  int remote_port = 0;          // the client's end of the connection

  // The value of a header (any letter case), or nothing.
  std::optional<std::string> header(const std::string& name) const;
  const FormPart* part(const std::string& name) const;
};

// Filler bytes sent as they are taken, so that a reply of any size costs the
// server nothing; `sent` counts what the connection has taken.
struct StreamedBody {
  std::uint64_t bytes = 0;
  bool announce_length = true;  // Content-Length, else chunked
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce the whole body but send only this many bytes, then close.
  std::optional<std::size_t> cut_after;
  // Answer only once this token fires (or the server stops).
  std::optional<base::CancellationToken> hold;
  // In place of `body`.
  std::optional<StreamedBody> stream;

  static Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  Reply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& cut(std::size_t bytes) {
    cut_after = bytes;
    return *this;
  }
  Reply& held(base::CancellationToken until) {
    hold = std::move(until);
    return *this;
  }
  static Reply streamed(int status, StreamedBody body) {
    Reply r = json(status, "");
    r.stream = std::move(body);
    return r;
  }
  static Reply text(int status, std::string body) {
    Reply r = json(status, std::move(body));
    r.content_type = "text/plain";
    return r;
  }
};

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

class TestHttpServer {
 public:
  TestHttpServer();
  explicit TestHttpServer(const TlsFiles& tls);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(const std::string& path = "") const;
  int port() const { return port_; }

  // Replies to `path` (any method) in this order; the last one repeats.
  void script(const std::string& path, std::vector<Reply> replies);
  void on(const std::string& path, std::function<Reply(const ServedRequest&)> handler);

  std::vector<ServedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  // Blocks until `n` requests have arrived at `path`; false after 30 s.
  bool wait_for(const std::string& path, std::size_t n) const;

 private:
  void start();
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  base::CancellationToken stopping_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<ServedRequest> requests_;
  std::map<std::string, std::function<Reply(const ServedRequest&)>> handlers_;
};

// Accepts connections on 127.0.0.1 and closes each one as soon as a request
// has arrived, without a reply.
class ClosingServer {
 public:
  ClosingServer();
  ~ClosingServer();
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;
  std::string url(const std::string& path = "") const;
  std::size_t accepted() const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<bool> stop_{false};
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int unused_port();

}  // namespace murmo::testing
