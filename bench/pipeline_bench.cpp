// Time from the stop of a 60 s recording to its text reaching the keyboard,
// against a loopback service that answers at once, as a ratio against encoding
// the same audio alone (the part no pipeline can avoid).
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/convert.h"
#include "audio/mp3.h"
#include "base/log.h"
#include "bench_common.h"
#include "recorder/dispatch.h"
#include "recorder/machine.h"
#include "support/recorder_rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using murmo::recorder::RecorderEvent;
using murmo::recorder::RecorderState;

using murmo::bench::median;
constexpr std::uint32_t kRate = murmo::bench::kSpeechRate;
constexpr std::uint16_t kChannels = murmo::bench::kSpeechChannels;
constexpr int kSeconds = 60;
constexpr int kRuns = 5;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  // The log filter comes from BENCH_LOG and defaults to "warn".
  murmo::base::log::set_filter(
      *murmo::base::log::Filter::parse(std::getenv("BENCH_LOG") ? std::getenv("BENCH_LOG") : "warn"));
  // One capture is synthesised and reused by every run; conversion takes it as a const lvalue, so
  // it stays intact.
  const std::vector<float> capture = murmo::bench::speechlike(kSeconds);

  // Interleaved, so a machine busy with other work slows both sides alike.
  std::vector<double> convert_ms, encode_ms, pipeline_ms;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    auto pcm = murmo::audio::convert_for_upload(capture, kRate, kChannels);
    convert_ms.push_back(ms_since(t0));
    if (!pcm) {
      std::fprintf(stderr, "convert failed: %s\n", pcm.error().chain().c_str());
      return 1;
    }
    t0 = Clock::now();
    // The converted PCM is moved in; each stage is timed apart from the others.
    auto segments = murmo::audio::encode_mp3_segments(std::move(*pcm));
    encode_ms.push_back(ms_since(t0));
    if (!segments) {
      std::fprintf(stderr, "encode failed: %s\n", segments.error().chain().c_str());
      return 1;
    }

    // A fresh rig each run, whose server answers /api/transcribe at once with a fixed 60 s reply.
    murmo::testing::RecorderRig rig;
    rig.server.script("/api/transcribe", {murmo::testing::Reply::json(
                                             200, murmo::testing::transcribe_reply("sixty seconds of words", 60))});
    // The keyboard is held before the machine starts and released only once the time is taken.
    rig.keyboards.hold();
    murmo::recorder::RecorderMachine m = rig.make_machine();
    // The machine is put straight into Recording, with a recording that began 60 s ago over the
    // capture.
    m.active = murmo::testing::hand_recording(Clock::now() - std::chrono::seconds(kSeconds), kRate, kChannels, capture);
    m.state = RecorderState::Recording;

    t0 = Clock::now();
    // A hotkey press while Recording is the stop event the timing starts from.
    murmo::recorder::handle_event(m, RecorderEvent::Hotkey{murmo::recorder::HotkeyEdge::Pressed});
    const bool injecting = murmo::testing::pump_until(
        m, [&] { return m.state == RecorderState::Injecting || m.state == RecorderState::Idle; });
    // Reaching Idle instead of Injecting means the pipeline ended without typing, which fails the
    // benchmark.
    if (!injecting || m.state != RecorderState::Injecting) {
      std::fprintf(stderr, "the pipeline did not reach injecting\n");
      return 1;
    }
    rig.keyboards.wait_until_typing();
    pipeline_ms.push_back(ms_since(t0));
    rig.keyboards.release();
    (void)murmo::testing::pump_until(m, [&] { return m.state == RecorderState::Idle; });
  }

  // With 5 runs, each median is the third value after sorting.
  const double encode = median(encode_ms);
  const double convert = median(convert_ms);
  const double pipeline = median(pipeline_ms);
  fmt::print("pipeline: {} s of {} Hz {}-channel audio, median of {} runs\n", kSeconds, kRate, kChannels, kRuns);
  fmt::print("  encode alone (reference):        {:8.1f} ms\n", encode);
  fmt::print("  down-mix + resample alone:       {:8.1f} ms  ({:.2f} x encode)\n", convert, convert / encode);
  fmt::print("  stop event -> text at keyboard:  {:8.1f} ms  ({:.2f} x encode)\n", pipeline, pipeline / encode);
  // The medians come from different runs, so this remainder can come out negative.
  fmt::print("  beyond encode + conversion:      {:8.1f} ms\n", pipeline - encode - convert);
  return 0;
}
