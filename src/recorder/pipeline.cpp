/*
 * Runs one recording's pipeline on its own task. It encodes the samples into MP3 segments on a
 * blocking thread, then writes each segment to a temporary file, uploads it and deletes it, and
 * finally joins the transcripts and types them through the injector. Progress goes back to the
 * state machine as PipelineProgress events tagged with the pipeline id, results go to the output
 * channel, and each exit sends PipelineProgress(Idle) last. The helpers map upload errors to
 * recorder errors and count characters for the summary.
 */
#include "recorder/pipeline.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "api/upload.h"
#include "base/build_config.h"
#include "base/random.h"
#include "paste/injector.h"
#include "recorder/tmp_dir.h"

namespace murmo::recorder {

namespace {

// Outputs and reports to a gone receiver are dropped.
void send_state_output(const base::Sender<StateOutput>& tx, StateOutput output) {
  (void)tx.send(std::move(output));
}
void report_progress(const base::Sender<RecorderEvent>& tx, RecorderState state, std::uint64_t pipeline) {
  (void)tx.send(RecorderEvent::PipelineProgress{state, pipeline});
}

// Transcripts are joined by single spaces; no replies gives an empty text.
std::string join_transcripts(const std::vector<api::TranscribeResponse>& replies) {
  std::string text;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) text += ' ';
    text += replies[i].transcript;
  }
  return text;
}

}  // namespace

std::string new_session_id() {
  return base::random_uuid();
}

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): é is two bytes but
    // counts once, so héllo gives 5.
    if ((c & 0xc0) != 0x80) ++n;
  }
  return n;
}

std::string quota_actionable_url(const std::optional<std::string>& reason) {
  const std::string origin(base::build::kServiceOrigin);
  // A missing reason compares unequal to each name and falls through to the billing page.
  if (reason == "no_team") return origin;
  if (reason == "member_deactivated" || reason == "member_limit_reached" || reason == "role_cannot_transcribe") {
    return origin + "/team";
  }
  return origin + "/billing";
}

StateOutput::Error upload_error_output(const api::ApiError& error) {
  using Kind = api::ApiError::Kind;
  // Auth errors carry no message from the service; Quota keeps the service's reason and message
  // and adds the page to act on.
  switch (error.kind) {
    case Kind::Unauthorized:
      return plain_error(ErrorKind::Auth, "Please sign in again.");
    case Kind::QuotaExceeded:
      return StateOutput::Error{ErrorKind::Quota, error.reason, error.message, quota_actionable_url(error.reason)};
    case Kind::Validation: {
      // Field errors are joined as field: text; field: text, and no field errors gives an empty
      // message.
      std::string message;
      for (const auto& [field, text] : error.errors) {
        if (!message.empty()) message += "; ";
        message += fmt::format("{}: {}", field, text);
      }
      return plain_error(ErrorKind::Client, std::move(message));
    }
    case Kind::ClientBug:
      return plain_error(ErrorKind::Client, error.message);
    case Kind::ServerError:
      return plain_error(ErrorKind::Server,
                         fmt::format("Murmo is having trouble ({}). Your recording was not uploaded.", error.message));
    case Kind::Network:
      return plain_error(ErrorKind::Network,
                         fmt::format("Couldn't reach Murmo ({}). Check your connection and try again.", error.message));
    case Kind::Protocol:
      return plain_error(ErrorKind::Server, error.message);
  }
  // Reached only for a kind value outside the listed enumerators.
  return plain_error(ErrorKind::Client, error.message);
}

void run_pipeline(std::vector<std::int16_t> samples, std::shared_ptr<const RecorderContext> ctx,
                  base::Sender<RecorderEvent> event_tx, base::Sender<StateOutput> output_tx,
                  base::CancellationToken cancel, std::uint64_t pipeline, std::size_t segment_samples) {
  // Each return below goes through finish, so the state machine hears Idle whatever the outcome.
  auto finish = [&] { report_progress(event_tx, RecorderState::Idle, pipeline); };

  // Encoding runs on a blocking thread; a failed join and a failed encode both become a Client
  // error.
  auto encoded = base::flatten_join(base::spawn_blocking([pcm = std::move(samples), segment_samples]() mutable {
                                      return audio::encode_mp3_segments(std::move(pcm), segment_samples);
                                    }).join(),
                                    base::with_context("encode join"), base::with_context("encode failed"));
  if (!encoded) {
    send_state_output(output_tx, plain_error(ErrorKind::Client, encoded.error().message()));
    return finish();
  }
  std::vector<std::vector<std::uint8_t>> segments = std::move(*encoded);
  // With no segments there is no upload and no output, just Idle.
  if (segments.empty()) return finish();

  {
    // A failure here is ignored; it shows up when the segment file is written.
    std::error_code ignored;
    std::filesystem::create_directories(ctx->tmp_dir, ignored);
  }
  // One session id names every segment of this recording and their files.
  const std::string session_id = new_session_id();
  report_progress(event_tx, RecorderState::Uploading, pipeline);

  const auto total = static_cast<std::uint32_t>(segments.size());
  std::vector<api::TranscribeResponse> replies;
  replies.reserve(segments.size());
  for (std::uint32_t i = 0; i < total; ++i) {
    // Cancellation is checked before each segment; the session's remaining files are removed and
    // nothing is published.
    if (cancel.is_cancelled()) {
      remove_session_files(ctx->tmp_dir, session_id);
      return finish();
    }
    const std::string name = segment_file_name(session_id, i);
    const std::filesystem::path path = ctx->tmp_dir / name;
    const std::string_view bytes(reinterpret_cast<const char*>(segments[i].data()), segments[i].size());
    if (Result<void> written = write_segment_file(ctx->tmp_dir, name, bytes); !written) {
      send_state_output(output_tx,
                        plain_error(ErrorKind::Client, fmt::format("write tmp: {}", written.error().message())));
      return finish();
    }
    // Only one segment lives on disk at a time; its bytes are not needed any more.
    std::vector<std::uint8_t>().swap(segments[i]);

    // No lock is held during the upload: a token change applies to the next segment.
    const api::ApiClient snapshot = ctx->api.snapshot();
    api::UploadOutcome outcome =
        api::transcribe_chunk_cancellable(snapshot, api::ChunkUpload{path, session_id, i, total, ctx->model}, cancel);
    // The segment file is removed whatever the upload's outcome.
    remove_segment_file(ctx->tmp_dir, name);
    if (outcome.kind == api::UploadOutcome::Kind::Cancelled) {
      remove_session_files(ctx->tmp_dir, session_id);
      return finish();
    }
    if (outcome.kind == api::UploadOutcome::Kind::Failed) {
      if (outcome.error.kind == api::ApiError::Kind::Unauthorized) {
        // The stored token goes too, so the next upload fails without a request.
        (void)ctx->token_store->delete_token();
        ctx->api.lock()->token.reset();
      }
      send_state_output(output_tx, upload_error_output(outcome.error));
      remove_session_files(ctx->tmp_dir, session_id);
      return finish();
    }
    replies.push_back(std::move(outcome.response));
  }

  report_progress(event_tx, RecorderState::Injecting, pipeline);
  std::string text = join_transcripts(replies);
  // On success the injection yields the injector kind that typed the text, which the summary
  // reports.
  auto typed = base::flatten_join(paste::spawn_inject(ctx->injector, text).join(), base::with_context("inject join"),
                                  base::as_is);
  if (!typed) {
    send_state_output(output_tx, plain_error(ErrorKind::Injector, typed.error().message()));
    return finish();
  }

  // replies is not empty here: segments was not empty, and each loop pass either returned or added
  // a reply.
  const api::TranscribeResponse& last = replies.back();
  StateOutput::TranscriptionDone done;
  done.chars = count_chars(text);
  // Seconds add up over all segments; tier, free seconds and balance come from the last reply.
  for (const auto& r : replies) done.seconds += r.duration_seconds;
  done.tier = last.tier;
  done.remaining_free_seconds = last.remaining_free_seconds;
  done.balance_cents = last.balance_cents;
  done.session_id = session_id;
  done.injector = *typed;
  done.text = std::move(text);
  send_state_output(output_tx, std::move(done));
  finish();
}

}  // namespace murmo::recorder
