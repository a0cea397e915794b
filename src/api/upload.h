// Upload of one MP3 segment for transcription, with the retry schedule and the
// cancellable form the recording pipeline runs. Call from a runtime task; the
// file read runs on the blocking pool.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/records.h"
#include "base/runtime.h"

namespace murmo::api {

// The wait after a retryable failure in each attempt slot; none after the last.
inline constexpr std::array<std::chrono::milliseconds, 3> retry_delays = {
    std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::milliseconds(0)};

// Waits `d` unless `cancel` fires first; true when the whole time passed.
using Sleeper = std::function<bool(std::chrono::milliseconds d, const base::CancellationToken& cancel)>;
bool real_sleep(std::chrono::milliseconds d, const base::CancellationToken& cancel);

struct ChunkUpload {
  std::filesystem::path path;
  std::string session_id;
  std::uint32_t chunk_index = 0;
  std::uint32_t chunk_total = 0;
  std::string model;
};

// The file name sent for a segment: the path's last component when it is
// valid UTF-8, else "audio.mp3".
std::string upload_file_name(const std::filesystem::path& path);

// Uploads the segment (read anew on every attempt); server errors and network
// failures are tried again after 1 s and after 3 s.
ApiResult<TranscribeResponse> transcribe_chunk(const ApiClient& client, const ChunkUpload& chunk,
                                               const Sleeper& sleep = real_sleep);

// What the pipeline gets from racing an upload against its cancellation token.
struct UploadOutcome {
  enum class Kind { Transcribed, Failed, Cancelled };
  Kind kind = Kind::Cancelled;
  TranscribeResponse response;  // Transcribed
  ApiError error;               // Failed
};

// transcribe_chunk that gives up where it stands when `cancel` fires: a
// request in flight is dropped with its connection, a wait ends, a file read
// still running is left to finish and its result thrown away.
UploadOutcome transcribe_chunk_cancellable(const ApiClient& client, const ChunkUpload& chunk,
                                           const base::CancellationToken& cancel, const Sleeper& sleep = real_sleep);

}  // namespace murmo::api
