/*
 * Puts the account book and the recogniser behind an httplib server bound to 127.0.0.1. routes()
 * installs a check that every /api/ request accepts JSON, plus a shared wrapper that parses JSON
 * POST bodies and passes the object to an AccountBook method. It also installs the sign-in and
 * profile routes, the browser sign-in redirect, the version manifest and the transcription upload.
 * bind() must precede serve(), which blocks until stop() or a socket failure; main calls stop()
 * from its signal-waiting thread. An upload is checked for token, headers and form, then decoded,
 * transcribed and charged by its rounded seconds.
 */
#include "service.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "http-form/request_body.h"
#include "mp3_decode.h"

namespace devsvc {

namespace {

// Largest upload accepted; a segment of the program is far smaller.
constexpr std::size_t kMaxUpload = 25 * 1024 * 1024;

// A null body becomes empty content, still labelled application/json.
void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  // A null body is an empty one.
  res.set_content(reply.body.is_null() ? std::string() : reply.body.dump(), "application/json");
}

Reply message(int status, const std::string& text) {
  return Reply{status, Json{{"message", text}}};
}

// Status 422 with {"message": text, "errors": {field: [text]}}; the field name is the key the
// client reads.
Reply form_error(const std::string& field, const std::string& text) {
  return Reply{422, Json{{"message", text}, {"errors", Json{{field, Json::array({text})}}}}};
}

bool accepts_json(const httplib::Request& req) {
  return req.get_header_value("Accept").find("application/json") != std::string::npos;
}

// The token of "authorization: Bearer <token>", or empty.
std::string bearer(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The prefix test is case-sensitive. A header of exactly "Bearer " gives an empty token, which
  // callers treat as none.
  if (value.rfind(prefix, 0) != 0) return "";
  return value.substr(prefix.size());
}

std::optional<std::uint32_t> decimal(const std::string& s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty input, signs, out-of-range values and trailing characters: "07" gives 7, while
  // "7x", "-1" and "4294967296" give nullopt.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

using Part = murmo::http_form::FormPart;

// The two parts the program sends, in its order: the MP3 file, then the model.
std::optional<Reply> check_form(const std::vector<Part>& parts) {
  // Both the count and the order are fixed; a third part or swapped parts fail here.
  if (parts.size() != 2 || parts[0].name != "audio" || parts[1].name != "model") {
    return form_error("audio", "The form holds the parts \"audio\" and \"model\", in this order.");
  }
  const Part& audio = parts[0];
  if (audio.filename.empty()) return form_error("audio", "The audio part has no file name.");
  if (audio.content_type != "audio/mpeg") return form_error("audio", "The audio must be of type audio/mpeg.");
  if (audio.content.empty()) return form_error("audio", "The audio file is empty.");
  const Part& model = parts[1];
  // The model must be a plain field, with no file name and no content type.
  if (!model.filename.empty() || !model.content_type.empty()) {
    return form_error("model", "The model is a plain form field.");
  }
  if (model.content.empty()) return form_error("model", "The model field is required.");
  return std::nullopt;
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
  std::fprintf(stderr, "dev-service: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
}

}  // namespace

DevService::DevService(std::unique_ptr<AccountBook> accounts, std::unique_ptr<Recognizer> recognizer)
    : accounts_(std::move(accounts)), recognizer_(std::move(recognizer)), server_(std::make_unique<httplib::Server>()) {
  routes();
}

DevService::~DevService() = default;

murmo::Result<int> DevService::bind(int port) {
  // The library's default adds SO_REUSEPORT, which lets a second service share
  // a taken port and split its connections; without it that bind fails.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Cleared first, so a failure that sets no errno gets the generic message below.
  errno = 0;
  // Port 0 lets the system choose, and the chosen port is returned. Otherwise the requested port
  // comes back, or -1 on failure.
  int bound =
      port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound > 0) return bound;
  const int code = errno;
  if (code == EADDRINUSE) return murmo::fail(fmt::format("cannot listen on 127.0.0.1:{}: the port is in use", port));
  if (code != 0) return murmo::fail(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(code)));
  return murmo::fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
}

void DevService::serve() {
  // Blocks the calling thread until stop() is called or the socket fails.
  server_->listen_after_bind();
}

void DevService::stop() {
  server_->stop();
}

void DevService::routes() {
  httplib::Server& s = *server_;
  s.set_payload_max_length(kMaxUpload);
  s.set_logger(log_request);
  // Every service request of the program asks for JSON.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Only /api/ paths are checked, so /oauth/authorize and /version.json serve any Accept header.
    if (req.path.rfind("/api/", 0) == 0 && !accepts_json(req)) {
      send(res, message(406, "The request must accept application/json."));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The Content-Type check is a prefix test, so "application/json; charset=utf-8" passes. Parsing
  // runs with exceptions off: malformed text comes back discarded, and an array or scalar also
  // gets 400.
  auto json_post = [this, &s](const std::string& path, auto body_handler) {
    s.Post(path, [body_handler](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        return send(res, message(415, "The body must be application/json."));
      }
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return send(res, message(400, "The body is not a JSON object."));
      send(res, body_handler(req, body));
    });
  };
  // The lambdas capture this reference, which stays valid as long as accounts_ lives.
  AccountBook& book = *accounts_;
  json_post("/api/auth/desktop/login", [&book](const httplib::Request&, const Json& b) { return book.login(b); });
  json_post("/api/auth/desktop/login/two-factor",
            [&book](const httplib::Request&, const Json& b) { return book.verify_two_factor(b); });
  json_post("/api/auth/desktop/register",
            [&book](const httplib::Request&, const Json& b) { return book.register_account(b); });
  json_post("/api/auth/desktop/oauth/start", [&book](const httplib::Request& req, const Json& b) {
    // The origin is taken from the Host header, so the browser flow points back at the address the
    // client actually used.
    return book.oauth_start(b, "http://" + req.get_header_value("Host"));
  });
  json_post("/api/auth/desktop/oauth/exchange",
            [&book](const httplib::Request&, const Json& b) { return book.oauth_exchange(b); });

  s.Post("/api/auth/desktop/logout",
         [&book](const httplib::Request& req, httplib::Response& res) { send(res, book.logout(bearer(req))); });
  s.Get("/api/me", [&book](const httplib::Request& req, httplib::Response& res) { send(res, book.me(bearer(req))); });

  // Stands in for the identity provider's page: it signs in the account that
  // uses the provider and returns to the program through its deep link.
  s.Get("/oauth/authorize", [&book](const httplib::Request& req, httplib::Response& res) {
    // A missing "flow" parameter reaches oauth_authorize as an empty string.
    res.set_redirect(book.oauth_authorize(req.get_param_value("flow")));
  });

  s.Get("/version.json", [&book](const httplib::Request&, httplib::Response& res) {
    res.set_content(book.version_manifest().dump(), "application/json");
  });

  s.Post("/api/transcribe",
         [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
           auto body = murmo::http_form::read_body(req, reader);
           const std::vector<Part>& parts = body.parts;
           std::string token = bearer(req);
           // Authentication is checked before any header or form check, so an unknown token always
           // gets 401.
           if (token.empty() || !accounts_->knows_token(token)) return send(res, message(401, "Unauthenticated."));
           if (!req.has_header("Content-Length"))
             return send(res, message(411, "The upload must have a known length."));
           if (!req.is_multipart_form_data())
             return send(res, form_error("audio", "The body must be multipart/form-data."));
           std::string session = req.get_header_value("X-Session-Id");
           auto index = decimal(req.get_header_value("X-Chunk-Index"));
           auto total = decimal(req.get_header_value("X-Chunk-Total"));
           if (session.empty()) return send(res, form_error("x-session-id", "The session id header is required."));
           // The index must be below the total, so a total of 0 always fails; index 2 of total 3
           // passes.
           if (!index || !total || *index >= *total) {
             return send(res, form_error("x-chunk-index", "The chunk index and total are decimal, index below total."));
           }
           if (auto bad = check_form(parts)) return send(res, *bad);
           // After check_form, parts[0] is known to be the audio file part.
           auto audio = decode_mp3(parts[0].content);
           if (!audio)
             return send(res, form_error("audio", "The audio must be an MP3 file: " + audio.error().message()));

           auto transcript = recognizer_->transcribe(audio->samples);
           // Charged seconds are rounded from the resampled length: 2.5 s becomes 3, and 0.4 s
           // becomes 0.
           auto seconds = static_cast<std::uint32_t>(std::lround(audio->seconds()));
           auto charge = accounts_->charge(token, seconds);
           // charge() finds no account when the token was signed out between the knows_token check
           // and here.
           if (!charge) return send(res, message(401, "Unauthenticated."));  // signed out meanwhile
           // On standard output, where whoever started the service reads its lines.
           std::printf("dev-service: transcribed %.2f s of audio in %.3f s (%zu characters)\n", audio->seconds(),
                       transcript.recognizer_seconds, transcript.text.size());
           std::fflush(stdout);
           // The recogniser time also goes in a header, with three decimals, beside the JSON
           // reply.
           res.set_header("X-Recognizer-Seconds", fmt::format("{:.3f}", transcript.recognizer_seconds));
           send(res, Reply{200, Json{{"transcript", transcript.text},
                                     {"duration_seconds", seconds},
                                     {"session_id", session},
                                     {"chunk_index", *index},
                                     {"chunk_total", *total},
                                     {"tier", charge->tier},
                                     {"used_grace", charge->used_grace},
                                     {"balance_cents", charge->balance_cents},
                                     {"remaining_free_seconds", charge->remaining_free_seconds}}});
         });
}

}  // namespace devsvc
