/*
 * Tests finish_recording, which ends the active capture and decides from the recording's length
 * what follows, and format_duration, which writes that length into the log lines. Each test builds
 * a machine from a RecorderRig and hands it a prepared recording through testing::hand_recording.
 * It then checks the outputs drained from the rig, the log lines on the state target, the
 * capture's stop flag, and whether a pipeline cancel token was left behind. Accepted recordings
 * move to Encoding and start a pipeline. Short ones go back to Idle, with or without a Client
 * error depending on length, and a discard or a failure at stop starts no pipeline.
 */
#include "recorder/finish.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_targets.h"
#include "support/recorder_rig.h"

namespace murmo::recorder {
namespace {

using namespace std::chrono_literals;
using testing::RecorderRig;
using S = RecorderState;
using Clock = std::chrono::steady_clock;

// Renders each record on the state target as "message name=value ...", and skips the generic
// transition line so that only finish_recording's own messages are compared.
std::vector<std::string> state_messages(const base::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records()) {
    if (r.target != base::log::target::kState || r.message == "state transition") continue;
    std::string line = r.message;
    for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
    out.push_back(line);
  }
  return out;
}

// Builds expected outputs in the shape the machine emits; error leaves both optional fields of
// Error empty.
StateOutput transition(S s) {
  return StateOutput::Transition{s};
}
StateOutput error(ErrorKind kind, std::string message) {
  return StateOutput::Error{kind, std::nullopt, std::move(message), std::nullopt};
}

TEST(FinishRecording, LengthRules) {
  struct Case {
    std::chrono::milliseconds length;
    std::vector<StateOutput> outputs;
    std::vector<std::string> logs;
  };
  // Traced thresholds: 499 ms counts as a tap and is dropped with only a log line, 500 ms is the
  // first length that earns the Client error, and 5000 ms is the first length accepted. The "You
  // were" figure keeps one decimal and is cut, not rounded, so 4999 ms shows as 4.9s and 1050 ms
  // as 1.0s.
  const Case cases[] = {
      {0ms, {transition(S::Idle)}, {"recording too short (tap), discarding silently elapsed=0ns"}},
      {499ms, {transition(S::Idle)}, {"recording too short (tap), discarding silently elapsed=499ms"}},
      {500ms,
       {error(ErrorKind::Client, "Recording too short — minimum is 5 seconds. You were 0.5s in."), transition(S::Idle)},
       {"recording below 5s minimum elapsed=500ms"}},
      {1050ms,
       {error(ErrorKind::Client, "Recording too short — minimum is 5 seconds. You were 1.0s in."), transition(S::Idle)},
       {"recording below 5s minimum elapsed=1.05s"}},
      {4999ms,
       {error(ErrorKind::Client, "Recording too short — minimum is 5 seconds. You were 4.9s in."), transition(S::Idle)},
       {"recording below 5s minimum elapsed=4.999s"}},
      {5000ms, {transition(S::Encoding)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length.count());
    RecorderRig rig;
    RecorderMachine m = rig.make_machine();
    // The end time is passed explicitly as started plus the length, so the measured length is
    // exact and does not depend on the wall clock.
    const auto started = Clock::now();
    // No samples: an accepted recording's pipeline ends at once.
    m.active = testing::hand_recording(started, 16000, 1, {});
    // The stop flag is shared with the recording, so keeping a copy lets the test read it after
    // finish_recording has emptied m.active.
    auto stop = m.active->stop_flag;
    m.state = S::Recording;
    base::log::Capture cap;
    finish_recording(m, false, started + c.length);
    EXPECT_EQ(rig.drain(), c.outputs);
    EXPECT_EQ(state_messages(cap), c.logs);
    EXPECT_FALSE(m.active.has_value());
    EXPECT_TRUE(stop->load());
    // Only an accepted recording starts a pipeline.
    EXPECT_EQ(m.pipeline_cancel.has_value(), c.length >= 5000ms);
    if (m.pipeline_cancel) {
      // Pumping the machine's events until Idle consumes the pipeline's report of its end, so each
      // accepted case finishes in Idle.
      EXPECT_TRUE(testing::pump_until(m, [&] { return m.state == S::Idle; }));
    }
  }
}

// A discard returns to Idle at every length, with no error, no state log line and no pipeline.
// This holds even for a 60 s take holding 16000 samples.
TEST(FinishRecording, DiscardDropsAnyLengthWithoutATrace) {
  for (auto length : {100ms, 3000ms, 60000ms}) {
    SCOPED_TRACE(length.count());
    RecorderRig rig;
    RecorderMachine m = rig.make_machine();
    const auto started = Clock::now();
    m.active = testing::hand_recording(started, 16000, 1, std::vector<float>(16000, 0.1f));
    m.state = S::Recording;
    base::log::Capture cap;
    finish_recording(m, true, started + length);
    EXPECT_EQ(rig.drain(), std::vector<StateOutput>{transition(S::Idle)});
    EXPECT_TRUE(state_messages(cap).empty());
    EXPECT_FALSE(m.active.has_value());
    EXPECT_FALSE(m.pipeline_cancel.has_value());
  }
}

TEST(FinishRecording, NothingActiveDoesNothing) {
  RecorderRig rig;
  RecorderMachine m = rig.make_machine();
  m.state = S::Recording;
  // Without m.active the call does nothing: there is no output, and the state is left at
  // Recording.
  finish_recording(m, false);
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(m.state, S::Recording);
}

TEST(FinishRecording, FailuresAtStopBecomeOneAudioError) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::function<Result<void>()> on_stop;
    std::string message;
  };
  // Each case makes stopping fail differently: an error result from the capture thread, an
  // exception thrown from it, and a rate of 0 for which the converter cannot be built. The thrown
  // exception is reported with a fixed panic message rather than its own text.
  const Case cases[] = {
      {"thread ended with an error", 16000,
       [] { return Result<void>(fail("build_input_stream", Error("device vanished"))); }, "build_input_stream"},
      {"thread ended abnormally", 16000, []() -> Result<void> { throw std::runtime_error("boom"); },
       "audio thread panicked"},
      {"converter cannot be built", 0, {}, "build resampler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderRig rig;
    RecorderMachine m = rig.make_machine();
    // The recording started six seconds ago, so its length alone would send it to Encoding; only
    // the failure keeps it from doing so.
    const auto started = Clock::now() - 6s;
    // 96000 mono samples at 16000 Hz are 6 s of audio.
    m.active = testing::hand_recording(started, c.rate, 1, std::vector<float>(96000, 0.1f), c.on_stop);
    m.state = S::Recording;
    base::log::Capture cap;
    finish_recording(m, false);
    EXPECT_EQ(rig.drain(), (std::vector<StateOutput>{error(ErrorKind::Audio, c.message), transition(S::Idle)}));
    EXPECT_TRUE(state_messages(cap).empty());
    EXPECT_FALSE(m.pipeline_cancel.has_value());
  }
}

// The real capture over a device whose format it refuses: the recording starts
// after the priming budget and the thread's error shows only at stop.
TEST(FinishRecording, CaptureThreadErrorSurfacesAtStop) {
  RecorderRig rig;
  testing::FakeDeviceSpec spec;
  spec.name = "Float64 Mic";
  spec.config = platform::InputConfig{1, 48000, platform::SampleFormat::F64};
  auto dev = rig.host->add_device(std::move(spec));
  rig.host->set_default(dev);

  RecorderMachine m = rig.make_machine();
  handle_event(m, RecorderEvent::ToggleRecording{});
  ASSERT_EQ(m.state, S::Recording);
  ASSERT_TRUE(m.active.has_value());
  EXPECT_EQ(rig.drain(), (std::vector<StateOutput>{transition(S::Armed), transition(S::Recording)}));

  // Five seconds is exactly the accepted minimum, so without the thread's error this take would go
  // to Encoding. Instead, the error held by the capture thread comes out here as the Audio error.
  finish_recording(m, false, m.active->started + 5s);
  EXPECT_EQ(rig.drain(),
            (std::vector<StateOutput>{error(ErrorKind::Audio, "unsupported sample format: F64"), transition(S::Idle)}));
}

TEST(FinishRecording, LongRecordingWithoutSamplesGoesToAPipelineThatFindsNothing) {
  RecorderRig rig;
  RecorderMachine m = rig.make_machine();
  // 48 kHz stereo with no samples: the length passes, so a pipeline starts, but it returns to Idle
  // without calling the transcription endpoint.
  m.active = testing::hand_recording(Clock::now() - 7s, 48000, 2, {});
  m.state = S::Recording;
  finish_recording(m, false);
  EXPECT_EQ(m.state, S::Encoding);
  ASSERT_TRUE(testing::pump_until(m, [&] { return m.state == S::Idle; }));
  EXPECT_EQ(rig.drain(), (std::vector<StateOutput>{transition(S::Encoding), transition(S::Idle)}));
  EXPECT_EQ(rig.server.count("/api/transcribe"), 0u);
}

TEST(FinishRecording, DurationsAreWrittenWithTheirUnit) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  // The unit is chosen by magnitude and written without trailing zeros: 1500 ns becomes 1.5µs and
  // 499500 µs becomes 499.5ms. 4999000001 ns keeps all nine fractional digits as 4.999000001s.
  const Case cases[] = {
      {0ns, "0ns"},           {999ns, "999ns"}, {1500ns, "1.5µs"}, {499ms, "499ms"},
      {499'500us, "499.5ms"}, {1s, "1s"},       {1050ms, "1.05s"}, {4'999'000'001ns, "4.999000001s"},
      {90s, "90s"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}

}  // namespace
}  // namespace murmo::recorder
