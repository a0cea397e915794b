/*
 * Tests chunk transcription uploads against a loopback server: the headers and multipart parts
 * each request carries, which failures end the upload at once and which are retried, and how
 * cancellation ends either a wait or a request in flight. The Upload fixture builds a signed-in
 * client and a 17-byte audio file in a temp dir, and tests copy the client or the chunk to change
 * one input. RecordingSleeper replaces the backoff wait so most retry tests record the 1 s and 3 s
 * waits instead of sleeping through them. warn_events picks the per-retry warning out of the
 * captured log.
 */
#include "api/upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "base/log.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace murmo::api {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestHttpServer;

// The reply decodes to a success; tests check that the transcript and a negative balance_cents
// come through, and cut(20) on this reply gives a body that fails to decode.
const char* kReply =
    R"({"transcript":"hello there","duration_seconds":3,"session_id":"sess-9","chunk_index":3,"chunk_total":7,)"
    R"("tier":"free","used_grace":false,"balance_cents":-5,"remaining_free_seconds":100})";

// Binary mode keeps zero bytes intact, and truncation means a rewrite between attempts replaces
// the whole file.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Records every wait and sleeps none of them.
struct RecordingSleeper {
  // The vector sits behind a shared pointer so that every copy of the returned sleeper records
  // into it and the test still sees it after the call.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::function<void(std::size_t)> during;  // runs inside the n-th wait (0-based)
  Sleeper sleeper() {
    // waits and during are captured by value when sleeper() is called, so during must be set
    // before that call.
    return [w = waits, d = during](std::chrono::milliseconds ms, const base::CancellationToken&) {
      w->push_back(ms);
      // The argument is this wait's position, 0 for the first backoff.
      if (d) d(w->size() - 1);
      // Returning true reports a full wait that was not cancelled.
      return true;
    };
  }
};

// Only this message marks a failed attempt that will be retried, so counting it counts the
// backoffs.
std::vector<base::log::Record> warn_events(const base::log::Capture& cap) {
  std::vector<base::log::Record> out;
  for (const auto& r : cap.records()) {
    if (r.message == "transcribe attempt failed, backing off") out.push_back(r);
  }
  return out;
}

class Upload : public ::testing::Test {
 protected:
  Upload() : client(server.url("/")) {
    client.token = "tok-secret";
    chunk.path = dir.file("seg-3.mp3");
    chunk.session_id = "sess-9";
    chunk.chunk_index = 3;
    chunk.chunk_total = 7;
    chunk.model = "whisper-large";
    // The length is given explicitly because the literal contains zero bytes that would otherwise
    // end the string early.
    write_file(chunk.path, std::string("ID3\x04\0\0mp3 bytes\xff\xfb", 17));
  }
  testing::TempDir dir;
  TestHttpServer server;
  ApiClient client;
  ChunkUpload chunk;
};

TEST_F(Upload, SendsTheHeadersAndBothFormParts) {
  server.script("/api/transcribe", {Reply::json(200, kReply)});
  auto res = transcribe_chunk(client, chunk);
  ASSERT_TRUE(res.has_value()) << fmt_api_error(res.error());
  EXPECT_EQ(res->transcript, "hello there");
  EXPECT_EQ(res->balance_cents, -5);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/transcribe");
  struct Want {
    const char* name;
    std::string value;
  };
  const Want headers[] = {
      {"authorization", "Bearer tok-secret"},
      {"accept", "application/json"},
      {"x-session-id", "sess-9"},
      {"x-chunk-index", "3"},
      {"x-chunk-total", "7"},
      {"user-agent", "MurmoDesktop/1.0.1"},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(req.header(h.name), h.value);
    bool sent_lower =
        std::any_of(req.headers.begin(), req.headers.end(), [&](const auto& kv) { return kv.first == h.name; });
    EXPECT_TRUE(sent_lower);
  }
  auto type = req.header("content-type").value_or("");
  EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  EXPECT_FALSE(req.header("transfer-encoding").has_value());
  // The body must be larger than the 17 audio bytes plus the 13-byte model value, because the
  // multipart framing adds to them; it is sent with a length, not chunked.
  EXPECT_GT(std::stoul(req.header("content-length").value_or("0")), 17u + 13u);

  // The parts arrive in a fixed order, audio first, then model.
  ASSERT_EQ(req.parts.size(), 2u);
  EXPECT_EQ(req.parts[0].name, "audio");
  EXPECT_EQ(req.parts[1].name, "model");
  const auto* audio = req.part("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->filename, "seg-3.mp3");
  EXPECT_EQ(audio->content_type, "audio/mpeg");
  EXPECT_EQ(audio->content, std::string("ID3\x04\0\0mp3 bytes\xff\xfb", 17));
  const auto* model = req.part("model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->content, "whisper-large");
  // The model is a plain form field, with no filename and no content type.
  EXPECT_EQ(model->filename, "");
  EXPECT_EQ(model->content_type, "");
}

TEST_F(Upload, ANameThatIsNotUtf8IsSentAsAudioMp3) {
  server.script("/api/transcribe", {Reply::json(200, kReply)});
  // These file-name bytes are not valid UTF-8, so the upload sends a fixed fallback name instead
  // of them.
  chunk.path = dir.file("seg-\xff\xfe.mp3");
  write_file(chunk.path, "x");
  ASSERT_TRUE(transcribe_chunk(client, chunk).has_value());
  EXPECT_EQ(server.requests().at(0).part("audio")->filename, "audio.mp3");
  // A path with no usable final component gets the same fallback name.
  EXPECT_EQ(upload_file_name("/tmp/"), "audio.mp3");
  EXPECT_EQ(upload_file_name("/tmp/.."), "audio.mp3");
}

TEST_F(Upload, NoTokenOrNoFileEndsAtOnceWithoutARequest) {
  struct Case {
    const char* name;
    bool token;
    bool file;
    ApiError error;
  };
  // A missing token is reported before the file is read, so when both are missing the error is
  // unauthorized, not the file error.
  const Case cases[] = {
      {"signed out, file missing too", false, false, ApiError::unauthorized()},
      {"signed out", false, true, ApiError::unauthorized()},
      {"missing file", true, false, ApiError::client_bug("read audio file: No such file or directory (os error 2)")},
  };
  server.script("/api/transcribe", {Reply::json(200, kReply)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiClient cl = client;
    if (!c.token) cl.token.reset();
    ChunkUpload ch = chunk;
    if (!c.file) ch.path = dir.file("gone.mp3");
    RecordingSleeper sleeper;
    base::log::Capture cap;
    auto res = transcribe_chunk(cl, ch, sleeper.sleeper());
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), c.error);
    EXPECT_TRUE(sleeper.waits->empty());
    EXPECT_TRUE(warn_events(cap).empty());
  }
  // No case reached the server; both checks happen before any request is made.
  EXPECT_EQ(server.count("/api/transcribe"), 0u);
}

TEST_F(Upload, ErrorsOtherThanServerOrNetworkAreNotRetried) {
  struct Case {
    const char* name;
    Reply reply;
    ApiError::Kind kind;
  };
  const Case cases[] = {
      {"401", Reply::json(401, "{}"), ApiError::Kind::Unauthorized},
      {"402", Reply::json(402, R"({"message":"out"})"), ApiError::Kind::QuotaExceeded},
      {"413", Reply::text(413, "big"), ApiError::Kind::ClientBug},
      {"422", Reply::json(422, R"({"errors":{"model":["unknown"]}})"), ApiError::Kind::Validation},
      {"404", Reply::text(404, ""), ApiError::Kind::ClientBug},
      {"200 without tier", Reply::json(200, R"({"transcript":"x"})"), ApiError::Kind::Protocol},
      {"200 cut short", Reply::json(200, kReply).cut(20), ApiError::Kind::Protocol},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own path prefix as its base URL, so it gets a fresh script and a fresh
    // counter.
    std::string base = "/p" + std::to_string(n++);
    server.script(base + "/api/transcribe", {c.reply});
    ApiClient cl = client;
    cl.base_url = server.url(base);
    RecordingSleeper sleeper;
    base::log::Capture cap;
    auto res = transcribe_chunk(cl, chunk, sleeper.sleeper());
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, c.kind);
    // One request, no wait and no warning: these error kinds end the upload after the first
    // attempt.
    EXPECT_EQ(server.count(base + "/api/transcribe"), 1u);
    EXPECT_TRUE(sleeper.waits->empty());
    EXPECT_TRUE(warn_events(cap).empty());
  }
}

// The one test that waits the real 1 s and 3 s.
TEST_F(Upload, ThreeServerErrorsGiveThreeRequestsAndTwoWarnings) {
  // The one scripted 503 answers every attempt.
  server.script("/api/transcribe", {Reply::text(503, "down")});
  base::log::Capture cap;
  auto res = transcribe_chunk(client, chunk);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), ApiError::server_error("503 Service Unavailable: down"));
  // Three attempts in all. There are two backoffs, 1 s and then 3 s, and so two warnings; the
  // third failure is returned without a wait.
  EXPECT_EQ(server.count("/api/transcribe"), 3u);
  auto warns = warn_events(cap);
  ASSERT_EQ(warns.size(), 2u);
  for (std::size_t i = 0; i < warns.size(); ++i) {
    EXPECT_EQ(warns[i].level, base::log::Level::Warn);
    EXPECT_EQ(warns[i].target, "murmo_desktop_lib::api");
    EXPECT_EQ(warns[i].field("err"), R"(ServerError("503 Service Unavailable: down"))");
    // attempt counts from zero, so the first warning follows attempt 0.
    EXPECT_EQ(warns[i].field("attempt"), std::to_string(i));
  }
}

TEST_F(Upload, RetriesReadTheFileAgainAndStopAtTheFirstSuccess) {
  server.script("/api/transcribe", {Reply::text(502, "bad gateway"), Reply::json(200, kReply)});
  RecordingSleeper sleeper;
  // Rewrites the file during the backoff, so the second request can show that the file was read
  // again and not reused.
  sleeper.during = [&](std::size_t) { write_file(chunk.path, "replaced"); };
  base::log::Capture cap;
  auto res = transcribe_chunk(client, chunk, sleeper.sleeper());
  ASSERT_TRUE(res.has_value()) << fmt_api_error(res.error());
  // A single 1 s wait: the second attempt succeeded, so no 3 s wait follows.
  EXPECT_EQ(*sleeper.waits, (std::vector<std::chrono::milliseconds>{1s}));
  EXPECT_EQ(warn_events(cap).size(), 1u);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].part("audio")->content, "replaced");
}

TEST_F(Upload, NetworkFailuresAreRetriedOnTheSameSchedule) {
  testing::ClosingServer closing;
  ApiClient cl = client;
  cl.base_url = closing.url();
  RecordingSleeper sleeper;
  base::log::Capture cap;
  auto res = transcribe_chunk(cl, chunk, sleeper.sleeper());
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), ApiError::network("error sending request for url (" + closing.url("/api/transcribe") + ")"));
  // The same 1 s then 3 s schedule as for server errors; accepted() shows that three connections
  // were made.
  EXPECT_EQ(*sleeper.waits, (std::vector<std::chrono::milliseconds>{1s, 3s}));
  EXPECT_EQ(warn_events(cap).size(), 2u);
  EXPECT_EQ(closing.accepted(), 3u);
}

TEST_F(Upload, CancellingDuringTheLongWaitEndsItAtOnce) {
  server.script("/api/transcribe", {Reply::text(503, "down")});
  base::CancellationToken cancel;
  auto cut_short = std::make_shared<std::vector<bool>>();
  Sleeper sleeper = [&, cut_short](std::chrono::milliseconds d, const base::CancellationToken& token) {
    // Only the 3 s wait really sleeps; the 1 s one returns at once to keep the test short.
    if (d == 1s) return true;  // skip the short wait
    // Cancels 50 ms into the 3 s wait, so real_sleep returns false well before the wait would end.
    auto canceller = base::spawn([cancel] {
      std::this_thread::sleep_for(50ms);
      cancel.cancel();
    });
    bool slept = real_sleep(d, token);
    cut_short->push_back(!slept);
    (void)canceller.join();
    return slept;
  };
  auto outcome = transcribe_chunk_cancellable(client, chunk, cancel, sleeper);
  EXPECT_EQ(outcome.kind, UploadOutcome::Kind::Cancelled);
  // Exactly one long wait ran and it was cut short; two requests means no third attempt followed
  // the cancel.
  EXPECT_EQ(*cut_short, std::vector<bool>{true});
  EXPECT_EQ(server.count("/api/transcribe"), 2u);
}

TEST_F(Upload, CancellingDropsARequestInFlight) {
  base::CancellationToken never;
  // The reply is held on a token that is never cancelled, so it is never sent and only
  // cancellation can end the request.
  server.script("/api/transcribe", {Reply::json(200, kReply).held(never)});
  base::CancellationToken cancel;
  auto task = base::spawn([&] { return transcribe_chunk_cancellable(client, chunk, cancel); });
  // Cancels only after the server has seen the request, so the request is dropped in flight and
  // not before it is sent.
  ASSERT_TRUE(server.wait_for("/api/transcribe", 1));
  cancel.cancel();
  auto outcome = task.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, UploadOutcome::Kind::Cancelled);
  EXPECT_EQ(server.count("/api/transcribe"), 1u);
}

TEST_F(Upload, TheRaceKeepsResultsAndErrorsApart) {
  server.script("/api/transcribe", {Reply::json(200, kReply)});
  base::CancellationToken cancel;
  // The token is never cancelled here; the outcome kind separates a success from a failure, and
  // each holds its response or its error apart.
  auto ok = transcribe_chunk_cancellable(client, chunk, cancel);
  EXPECT_EQ(ok.kind, UploadOutcome::Kind::Transcribed);
  EXPECT_EQ(ok.response.session_id, "sess-9");
  ApiClient signed_out = client;
  signed_out.token.reset();
  auto failed = transcribe_chunk_cancellable(signed_out, chunk, cancel);
  EXPECT_EQ(failed.kind, UploadOutcome::Kind::Failed);
  EXPECT_EQ(failed.error, ApiError::unauthorized());
}

}  // namespace
}  // namespace murmo::api
