/*
 * Uploads one segment as a multipart POST and repeats it according to retry_delays. run calls
 * attempt once per slot and sleeps between slots through the given Sleeper. It stops at the first
 * success, at a failure that is not retried, or at a slot with no wait. Cancellation from the file
 * read, the request or the sleep travels up as an empty optional to the two public entry points.
 * There it becomes either an "upload abandoned" error or an UploadOutcome of kind Cancelled.
 */
#include "api/upload.h"

#include <fmt/format.h>

#include <random>

#include "api/multipart.h"
#include "base/files.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/utf8.h"

namespace murmo::api {

namespace {

bool retryable(const ApiError& e) {
  // Every other kind, such as the unauthorized and client_bug errors that attempt builds, is
  // returned at once without another try.
  return e.kind == ApiError::Kind::ServerError || e.kind == ApiError::Kind::Network;
}

// One attempt; nothing when `cancel` fired before it ended.
std::optional<ApiResult<TranscribeResponse>> attempt(const ApiClient& client, const ChunkUpload& chunk,
                                                     const base::CancellationToken& cancel) {
  using R = ApiResult<TranscribeResponse>;
  // Without a token, nothing is read or sent.
  if (!client.token) return R(std::unexpected(ApiError::unauthorized()));

  auto reading = base::spawn_blocking([path = chunk.path] { return base::files::read_file(path); });
  auto joined = reading.join_or_cancel(cancel);
  if (!joined) return std::nullopt;  // cancelled while reading
  auto read = base::flatten_join(
      std::move(*joined), [](const Error&) { return std::string("background task failed"); },
      [](int code) { return base::files::os_error_text(code); });
  // A read failure becomes a client_bug, which retryable never retries.
  if (!read) return R(std::unexpected(ApiError::client_bug("read audio file: " + read.error())));
  std::string bytes = std::move(*read);

  MultipartForm form;
  form.file("audio", upload_file_name(chunk.path), "audio/mpeg", bytes);
  form.text("model", chunk.model);
  // The segment is sent; the working copy goes now rather than with the reply.
  std::string().swap(bytes);

  HttpRequest req = client.request("POST", "/api/transcribe", true);
  req.header("x-session-id", chunk.session_id);
  req.header("x-chunk-index", std::to_string(chunk.chunk_index));
  req.header("x-chunk-total", std::to_string(chunk.chunk_total));
  req.header("content-type", form.content_type());
  req.body = std::move(form).finish();

  auto sent = client.http.send(req, &cancel);
  if (!sent) {
    // Only a cancelled transfer maps to nothing; any other transport failure becomes a network
    // error for the retry check.
    if (sent.error().kind == TransportError::Kind::Cancelled) return std::nullopt;
    return R(std::unexpected(network_error(sent.error())));
  }
  return map_record_response<TranscribeResponse>(*sent);
}

// Every slot of the schedule; nothing when cancelled.
std::optional<ApiResult<TranscribeResponse>> run(const ApiClient& client, const ChunkUpload& chunk,
                                                 const base::CancellationToken& cancel, const Sleeper& sleep) {
  // With the three delays, a repeated server or network failure gives an attempt at once, another
  // after 1 s and a last one after a further 3 s; the third slot's zero wait ends the loop with
  // that failure.
  for (std::size_t slot = 0; slot < retry_delays.size(); ++slot) {
    auto outcome = attempt(client, chunk, cancel);
    if (!outcome) return std::nullopt;
    if (outcome->has_value()) return outcome;
    const ApiError& err = outcome->error();
    bool has_wait = retry_delays[slot].count() > 0;
    if (!retryable(err) || !has_wait) return outcome;
    base::log::warn(base::log::target::kApi, "transcribe attempt failed, backing off",
                    {base::log::display("err", fmt_api_error_debug(err)),
                     base::log::num("attempt", static_cast<std::uint64_t>(slot))});
    // A sleep cut short by the token ends the upload as cancelled, with no further attempt.
    if (!sleep(retry_delays[slot], cancel)) return std::nullopt;
  }
  return std::nullopt;  // not reached: the last slot has no wait
}

}  // namespace

bool real_sleep(std::chrono::milliseconds d, const base::CancellationToken& cancel) {
  return base::sleep_for(d, cancel);
}

std::string upload_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  // Example: "/tmp/seg_03.mp3" keeps "seg_03.mp3", while a path ending in a slash has an empty
  // file name and falls back.
  if (name.empty() || name == "." || name == ".." || !base::utf8::is_valid(name)) return "audio.mp3";
  return name;
}

ApiResult<TranscribeResponse> transcribe_chunk(const ApiClient& client, const ChunkUpload& chunk,
                                               const Sleeper& sleep) {
  // This token never fires, so only the Sleeper can make run end with nothing.
  base::CancellationToken never;
  auto out = run(client, chunk, never, sleep);
  // Only a wait cut short by a sleeper that gave up can leave nothing here.
  if (!out) return std::unexpected(ApiError::network("upload abandoned"));
  return std::move(*out);
}

UploadOutcome transcribe_chunk_cancellable(const ApiClient& client, const ChunkUpload& chunk,
                                           const base::CancellationToken& cancel, const Sleeper& sleep) {
  // The default kind is Cancelled, so this value needs nothing more set.
  UploadOutcome cancelled;
  auto out = run(client, chunk, cancel, sleep);
  if (!out) return cancelled;
  // Finished just as the token fired: either may win, with equal odds.
  if (cancel.is_cancelled()) {
    // Each thread gets one generator, seeded once from random_device, so concurrent uploads share
    // no generator state.
    thread_local std::mt19937 rng{std::random_device{}()};
    if (std::bernoulli_distribution(0.5)(rng)) return cancelled;
  }
  UploadOutcome done;
  if (out->has_value()) {
    done.kind = UploadOutcome::Kind::Transcribed;
    done.response = std::move(**out);
  } else {
    done.kind = UploadOutcome::Kind::Failed;
    done.error = std::move(out->error());
  }
  return done;
}

}  // namespace murmo::api
