// The pipeline of one finished recording: MP3 segments, uploaded one at a time,
// their transcripts joined and typed. Started by the stop path on its own task;
// reports progress to the state machine and publishes the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "audio/mp3.h"
#include "base/runtime.h"
#include "recorder/context.h"
#include "recorder/events_states_outputs.h"

namespace murmo::recorder {

// Always ends with PipelineProgress(Idle); before it at most one Error or one
// TranscriptionDone. A cancelled pipeline publishes nothing. Every report
// carries `pipeline`, the id the state machine gave it. Tests shorten the
// segments to get several without an hour of audio.
void run_pipeline(std::vector<std::int16_t> samples, std::shared_ptr<const RecorderContext> ctx,
                  base::Sender<RecorderEvent> event_tx, base::Sender<StateOutput> output_tx,
                  base::CancellationToken cancel, std::uint64_t pipeline = 0,
                  std::size_t segment_samples = audio::kSegmentSamples);

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string new_session_id();

// The recorder error for a failed upload.
StateOutput::Error upload_error_output(const api::ApiError& error);

// Where the user can act on a plan or team limit, by the service's reason.
std::string quota_actionable_url(const std::optional<std::string>& reason);

// Unicode scalar values in a UTF-8 text.
std::uint64_t count_chars(std::string_view text);

}  // namespace murmo::recorder
