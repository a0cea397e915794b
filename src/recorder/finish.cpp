/*
 * Carries a recording from the stop request to the start of its pipeline. finish_recording first
 * takes the capture out of the machine and measures its length up to the stop request. It then
 * either drops the capture (when discarded, under half a second, or under five seconds with a
 * Client error) or joins it, converts the samples and hands them to run_pipeline on a new task
 * with a fresh cancellation token and id. The duration and message helpers only format numbers.
 */
#include "recorder/finish.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "audio/convert.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "recorder/pipeline.h"

namespace murmo::recorder {

namespace {

// Whole digits of `frac` (of `digits` places), trailing zeros dropped.
std::string decimal(std::uint64_t whole, std::uint64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac == 0) return out;
  // Pads frac to the full place count before trimming: decimal(1, 50'000'000, 9) gives 050000000,
  // then 05, so 1.05.
  std::string f = fmt::format("{:0{}}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

// Joins the capture thread and takes its samples, or the failure that ended it.
Result<std::vector<float>> collect_samples(audio::ActiveRecording& recording) {
  // The flag is raised before the join, which waits for the thread to end.
  recording.stop_flag->store(true, std::memory_order_release);
  Result<void> ended = base::flatten_join(
      recording.capture_thread.join(), [](const Error&) { return Error("audio thread panicked"); }, base::as_is);
  if (!ended) return std::unexpected(ended.error());
  std::vector<float> samples;
  {
    std::lock_guard lock(recording.samples->mutex);
    // Swapping under the lock empties the shared buffer and moves the samples out without copying
    // them.
    samples.swap(recording.samples->data);
  }
  return samples;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  // A negative duration counts as zero, and the largest unit with a whole part of at least one is
  // chosen: 12'500 ns gives 12.5µs.
  const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9) + "s";
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6) + "ms";
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3) + "µs";
  return std::to_string(ns) + "ns";
}

std::string too_short_message(std::uint64_t ms) {
  // Tenths are truncated, not rounded: 4'987 ms gives 4.9s.
  return fmt::format("Recording too short — minimum is 5 seconds. You were {}.{}s in.", ms / 1000, (ms % 1000) / 100);
}

void finish_recording(RecorderMachine& machine, bool discard, std::chrono::steady_clock::time_point now) {
  MURMO_DCHECK_MACHINE_THREAD(machine);
  // With no active recording there is no output and no transition.
  if (!machine.active) return;
  audio::ActiveRecording recording = std::move(*machine.active);
  machine.active.reset();

  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - recording.started);
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  if (discard) {
    stop_recording_capture(std::move(recording));
    machine.transition(RecorderState::Idle);
    return;
  }
  // Under the silent limit only a log line is left; between it and the minimum the user also gets
  // a Client error, published before the Idle transition.
  if (elapsed < kSilentDropLimit) {
    stop_recording_capture(std::move(recording));
    base::log::info(base::log::target::kState, "recording too short (tap), discarding silently",
                    {base::log::display("elapsed", format_duration(elapsed))});
    machine.transition(RecorderState::Idle);
    return;
  }
  if (elapsed < kMinimumLength) {
    stop_recording_capture(std::move(recording));
    base::log::info(base::log::target::kState, "recording below 5s minimum",
                    {base::log::display("elapsed", format_duration(elapsed))});
    machine.emit_output(plain_error(ErrorKind::Client, too_short_message(ms)));
    machine.transition(RecorderState::Idle);
    return;
  }

  // A capture failure and a failed conversion both end up in pcm.
  Result<std::vector<std::int16_t>> pcm = [&]() -> Result<std::vector<std::int16_t>> {
    Result<std::vector<float>> samples = collect_samples(recording);
    if (!samples) return std::unexpected(samples.error());
    return audio::convert_for_upload(std::move(*samples), recording.sample_rate, recording.channels);
  }();
  recording = audio::ActiveRecording{};
  if (!pcm) {
    machine.emit_output(plain_error(ErrorKind::Audio, pcm.error().message()));
    machine.transition(RecorderState::Idle);
    return;
  }

  machine.transition(RecorderState::Encoding);
  base::CancellationToken cancel;
  // The machine keeps a copy of the token so that abort_active can cancel this pipeline.
  machine.pipeline_cancel = cancel;
  // Pre-increment: the first pipeline gets id 1, and reports that carry an older id belong to an
  // earlier pipeline.
  const std::uint64_t id = ++machine.pipelines_started;
  (void)base::spawn([samples = std::move(*pcm), ctx = machine.ctx, event_tx = machine.event_tx,
                     output_tx = machine.output_tx, cancel, id]() mutable {
    run_pipeline(std::move(samples), std::move(ctx), std::move(event_tx), std::move(output_tx), std::move(cancel), id);
  });
}

}  // namespace murmo::recorder
