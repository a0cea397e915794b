#include "support/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace murmo::testing {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Copies method, path, headers and the client's port; the caller fills in the body and the form
// parts afterwards.
ServedRequest capture(const httplib::Request& req) {
  ServedRequest out;
  out.method = req.method;
  out.path = req.path;
  for (const auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    out.headers.emplace_back(k, v);
  }
  out.remote_port = req.remote_port;
  return out;
}

// Sends stream.bytes spaces in slices of up to 64 KiB, all taken from one shared buffer. For
// example, 100000 bytes go out as 65536 and then 34464, and `sent` ends at 100000.
void serve_stream(httplib::Response& res, const StreamedBody& stream, const std::string& content_type) {
  auto filler = std::make_shared<const std::string>(std::size_t{64} << 10, ' ');
  auto provide = [stream, filler](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= stream.bytes) {
      // A chunked reply ends only when done() is called; with a Content-Length, httplib stops once
      // it has the announced size.
      if (!stream.announce_length) sink.done();
      return true;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(filler->size(), stream.bytes - offset));
    // A failed write means the connection is gone; returning false ends the reply, and `sent`
    // keeps only what was taken before that.
    if (!sink.write(filler->data(), n)) return false;
    *stream.sent += n;
    return true;
  };
  if (stream.announce_length) {
    res.set_content_provider(
        static_cast<std::size_t>(stream.bytes), content_type,
        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
  } else {
    res.set_chunked_content_provider(
        content_type, [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
  }
}

}  // namespace

// Compares lower-cased copies, so "content-type" finds "Content-Type"; if a header was sent twice,
// the first stored value wins.
std::optional<std::string> ServedRequest::header(const std::string& name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

// Returns the first part with this exact name, or nullptr; the pointer lives as long as this
// ServedRequest.
const FormPart* ServedRequest::part(const std::string& name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) {
  start();
}

TestHttpServer::TestHttpServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())), tls_(true) {
  // A certificate or key that httplib cannot load fails the constructor instead of leaving a
  // server that never answers.
  if (!server_->is_valid()) throw std::runtime_error("TLS test server: certificate or key not usable");
  start();
}

void TestHttpServer::start() {
  // The request is recorded before its handler runs, so count() and wait_for() see it even while a
  // held reply is still pending.
  auto handle = [this](const httplib::Request& req, httplib::Response& res, std::string raw_body,
                       std::vector<FormPart> parts) {
    ServedRequest seen = capture(req);
    seen.body = std::move(raw_body);
    seen.parts = std::move(parts);
    // The handler is copied out under the lock and called after it is released, so a handler may
    // itself call on() or script() without locking the non-recursive mutex twice.
    std::function<Reply(const ServedRequest&)> handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
      cv_.notify_all();
      auto it = handlers_.find(req.path);
      if (it != handlers_.end()) handler = it->second;
    }
    // A path with no handler gets 404 "no route".
    Reply reply = handler ? handler(seen) : Reply::text(404, "no route");
    if (reply.hold) {
      // Checks the token every 20 ms and gives up once the server is stopping, so the destructor's
      // cancel releases held replies and the join can finish.
      while (!reply.hold->wait_for(std::chrono::milliseconds(20)) && !stopping_.is_cancelled()) {
      }
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.stream) {
      serve_stream(res, *reply.stream, reply.content_type);
    } else if (reply.cut_after) {
      auto body = std::make_shared<std::string>(reply.body);
      std::size_t cut = *reply.cut_after;
      res.set_content_provider(body->size(), reply.content_type,
                               [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < cut) {
                                   sink.write(body->data() + offset, std::min(cut, body->size()) - offset);
                                   return true;
                                 }
                                 return false;  // drops the connection mid-body
                               });
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  };
  // Bodies are read here so that form parts keep the order they were sent in.
  auto with_body = [handle](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    auto body = http_form::read_body(req, reader);
    handle(req, res, std::move(body.raw), std::move(body.parts));
  };
  // GET and DELETE use the body httplib has already read, with no form parts.
  server_->Get(".*", [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, req.body, {}); });
  server_->Post(".*", with_body);
  server_->Put(".*", with_body);
  server_->Delete(".*",
                  [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, req.body, {}); });
  // A handler that throws yields status 599 and its message, also printed to stderr, so the test
  // sees a status no real server gives.
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
    std::string what = "unknown";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    std::fprintf(stderr, "test server handler failed: %s\n", what.c_str());
    res.status = 599;
    res.set_content("test server handler failed: " + what, "text/plain");
  });
  // Binding lets the system pick a free port; a value of zero or less means the bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  // Waits until the listener runs, so a request made right after construction cannot arrive before
  // the server accepts.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() {
  // Cancelling first frees handlers waiting on held replies; stop() then ends listen_after_bind,
  // and only after that can the thread be joined.
  stopping_.cancel();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestHttpServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// The queue, index and mutex are shared by the copies of the handler, which may run on several
// server threads. The index is clamped to the last reply, so with three replies, requests 1 to 5
// get replies 0, 1, 2, 2, 2. An empty list answers 500 "empty script".
void TestHttpServer::script(const std::string& path, std::vector<Reply> replies) {
  auto queue = std::make_shared<std::vector<Reply>>(std::move(replies));
  auto next = std::make_shared<std::size_t>(0);
  auto m = std::make_shared<std::mutex>();
  on(path, [queue, next, m](const ServedRequest&) {
    std::lock_guard lock(*m);
    if (queue->empty()) return Reply::text(500, "empty script");
    std::size_t i = std::min(*next, queue->size() - 1);
    ++*next;
    return (*queue)[i];
  });
}

// Replaces any earlier handler for this path; matching is on the exact request path, for every
// method.
void TestHttpServer::on(const std::string& path, std::function<Reply(const ServedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::vector<ServedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; }));
}

// Returns true at once if `n` requests have already arrived; otherwise the count is rechecked on
// each notify until 30 s pass.
bool TestHttpServer::wait_for(const std::string& path, std::size_t n) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
    return static_cast<std::size_t>(
               std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; })) >= n;
  });
}

// ---------------------------------------------------------------------------

namespace {
// Binds port 0 on loopback and reads back the port the system chose; throws if the socket or the
// bind fails.
int bind_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}
}  // namespace

// Each accepted connection is counted, given up to 5 s to send something, read once (at most 4096
// bytes) and closed without a reply. The 20 ms poll lets the loop notice stop_.
ClosingServer::ClosingServer() {
  listen_fd_ = bind_loopback(port_);
  ::listen(listen_fd_, 16);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(listen_fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted_;
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 5000) > 0) (void)::recv(c, buf, sizeof buf, 0);
      ::close(c);
    }
  });
}

ClosingServer::~ClosingServer() {
  // The loop sees the flag on its next poll round, but a connection still inside its 5 s read wait
  // delays the join until that wait ends.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string ClosingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t ClosingServer::accepted() const {
  return accepted_;
}

// The socket is closed at once, so nothing listens on the port that is returned.
int unused_port() {
  int port = 0;
  int fd = bind_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace murmo::testing
