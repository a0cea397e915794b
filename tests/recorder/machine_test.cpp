// The recorder's state machine running as its task: the first announcement,
// failed starts, and the races between a pipeline, a pause, a cancel, a lost
// microphone and a newer recording.
#include "recorder/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "support/recorder_rig.h"

namespace murmo::recorder {
namespace {

using namespace std::chrono_literals;
using testing::RecorderRig;
using testing::state_lines;
using testing::transitions;
using S = RecorderState;

// A machine whose own sender feeds another channel, so the task ends once the
// test's events are handled.
struct ScriptedRun {
  RecorderRig rig;
  // The events the test sends to the machine.
  base::Sender<RecorderEvent> script;
  std::optional<RecorderMachine> machine;

  // The receiving end of the machine's own sender. It is held here but never read, so the events
  // the machine sends itself do not come back into its input during run.
  base::Receiver<RecorderEvent> own_events;

  ScriptedRun() {
    auto [tx, rx] = base::channel<RecorderEvent>();
    script = std::move(tx);
    auto [own_tx, own_rx] = base::channel<RecorderEvent>();
    own_events = std::move(own_rx);
    // The script's receiver becomes the machine's input, and the machine's own sender goes to
    // own_events.
    machine.emplace(rig.ctx, rig.output_tx, std::move(rx), std::move(own_tx));
  }
  // Sends the events, closes the channel and runs the task to its end here.
  std::vector<StateOutput> run(std::initializer_list<RecorderEvent> events) {
    for (const auto& e : events) EXPECT_TRUE(script.send(e));
    // Replacing the sender with an empty one drops it, which closes the channel, so the task ends
    // after the queued events.
    script = {};
    // The task runs on this thread and takes the machine by value; its outputs wait in the rig
    // until drained.
    run_state_machine(std::move(*machine));
    return rig.drain();
  }
};

TEST(RecorderMachineDeathTest, AnEventHandledOffTheMachinesThreadAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  // The death statement starts a second thread, so the death test runs in the threadsafe style.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first handle_event ties the machine to the calling thread; a call from another thread must
  // then abort with the wrong-thread message.
  EXPECT_DEATH(
      {
        RecorderRig rig;
        RecorderMachine m = rig.make_machine();
        handle_event(m, RecorderEvent::Resume{});  // the machine's thread from now on
        std::thread([&] { handle_event(m, RecorderEvent::Resume{}); }).join();
      },
      "handle_event.* called on the wrong thread");
  // Made on one thread and moved to the task that owns it: that one is its thread.
  RecorderRig rig;
  RecorderMachine made = rig.make_machine();
  // The machine is made here and moved into the thread, where its first handled event must not
  // abort.
  made.transition(S::Paused);
  std::thread([machine = std::move(made)]() mutable { handle_event(machine, RecorderEvent::Resume{}); }).join();
#endif
}

// Resume in Idle does nothing. The only output is therefore the Idle announcement the task makes
// on starting, and the only state log line is the shutdown once the channel closes.
TEST(RecorderMachine, AnnouncesIdleBeforeAnyEventWithoutALogLine) {
  ScriptedRun run;
  base::log::Capture cap;
  std::vector<StateOutput> outputs = run.run({RecorderEvent::Resume{}});
  EXPECT_EQ(outputs, transitions({S::Idle}));
  EXPECT_EQ(state_lines(cap), std::vector<std::string>{"INFO state machine shutting down"});
}

TEST(RecorderMachine, PressWhileTheMicrophoneOpensStopsAtOnceAndDropsSilently) {
  ScriptedRun run;
  base::log::Capture cap;
  // Both presses are queued before the first is taken.
  std::vector<StateOutput> outputs =
      run.run({RecorderEvent::Hotkey{HotkeyEdge::Pressed}, RecorderEvent::Hotkey{HotkeyEdge::Released},
               RecorderEvent::Hotkey{HotkeyEdge::Pressed}});
  // The leading Idle is the startup announcement. The first press goes through Armed to Recording,
  // the release does nothing, and the second press stops a take only instants long, which falls
  // under the tap rule and returns to Idle without an error.
  EXPECT_EQ(outputs, transitions({S::Idle, S::Armed, S::Recording, S::Idle}));
  EXPECT_TRUE(cap.contains("recording too short (tap), discarding silently"));
  // Exactly one stream was opened, and it has been shut.
  EXPECT_EQ(run.rig.mic->streams_built(), 1);
  EXPECT_FALSE(run.rig.mic->stream_alive());
}

// A host whose device queries throw, so the start fails with an exception inside the opener rather
// than with an error result.
class ThrowingHost final : public platform::AudioHost {
 public:
  Result<std::vector<std::shared_ptr<platform::AudioDevice>>> input_devices() override {
    throw std::runtime_error("device list exploded");
  }
  std::shared_ptr<platform::AudioDevice> default_input_device() override {
    throw std::runtime_error("device list exploded");
  }
};

TEST(RecorderMachine, FailedStartGivesOneAudioErrorAndNoTransition) {
  struct Case {
    const char* name;
    std::shared_ptr<platform::AudioHost> host;
    std::string message;
    std::string log_line;
  };
  // A fake host with no devices added has no default input device.
  auto no_default = std::make_shared<testing::FakeAudioHost>();
  // A returned error is logged as "audio start failed". A thrown one is logged as "audio start
  // join failed" and appears in the user-facing message as a task panic.
  const Case cases[] = {
      {"no default device", no_default, "no default input device available",
       "ERROR audio start failed err=no default input device available"},
      {"opener failed", std::make_shared<ThrowingHost>(), "audio start: task panicked: device list exploded",
       "ERROR audio start join failed err=task panicked: device list exploded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRun run;
    run.rig.ctx->audio_host = c.host;
    base::log::Capture cap;
    std::vector<StateOutput> outputs = run.run({RecorderEvent::ToggleRecording{}});
    // No Armed transition follows the startup Idle, because a failed start emits only the Audio
    // error.
    std::vector<StateOutput> expected = transitions({S::Idle});
    expected.emplace_back(StateOutput::Error{ErrorKind::Audio, std::nullopt, c.message, std::nullopt});
    EXPECT_EQ(outputs, expected);
    EXPECT_EQ(state_lines(cap), (std::vector<std::string>{c.log_line, "INFO state machine shutting down"}));
  }
}

// Stops a 6-second capture with the pipeline racing a held service and returns
// once the pipeline is uploading.
struct UploadingMachine {
  RecorderRig rig;
  base::CancellationToken answer;  // the service replies once this fires
  std::optional<RecorderMachine> m;

  // Sets up a 6 s tone of 96000 samples at 16 kHz, long enough to be sent. The hotkey press then
  // stops it, and the machine is pumped until the pipeline reports Uploading and the held request
  // has reached the server.
  UploadingMachine() {
    testing::Reply held = testing::Reply::json(200, testing::transcribe_reply("late words"));
    held.hold = answer;
    rig.server.script("/api/transcribe", {held});
    m.emplace(rig.make_machine());
    std::vector<float> tone(6 * 16000, 0.25f);
    m->active = testing::hand_recording(std::chrono::steady_clock::now() - 6s, 16000, 1, std::move(tone));
    m->state = S::Recording;
    handle_event(*m, RecorderEvent::Hotkey{HotkeyEdge::Pressed});
    EXPECT_TRUE(testing::pump_until(*m, [&] { return m->state == S::Uploading; }));
    EXPECT_TRUE(rig.server.wait_for("/api/transcribe", 1));
    // Drains the transitions so far, so each test sees only what follows.
    rig.drain();
  }
  // Firing the token lets the held reply go out, so the pipeline's request can complete.
  ~UploadingMachine() { answer.cancel(); }
};

TEST(RecorderMachine, PauseWhileUploadingHoldsPausedAfterThePipelineEnds) {
  UploadingMachine u;
  base::log::Capture cap;
  handle_event(*u.m, RecorderEvent::Pause{});
  // Pause leaves the pipeline at once and drops its cancel token while the pipeline is still
  // running.
  EXPECT_EQ(u.m->state, S::Paused);
  EXPECT_FALSE(u.m->pipeline_cancel.has_value());
  // The pipeline's final report does arrive, yet the state stays Paused, because a machine that
  // has let its pipeline go is no longer moved by its reports.
  ASSERT_TRUE(testing::pump_until(*u.m, [&] { return cap.contains("event=PipelineProgress(Idle)"); }));
  EXPECT_EQ(u.m->state, S::Paused);
  handle_event(*u.m, RecorderEvent::Resume{});
  // Only Paused and the Resume to Idle were output, no temporary file remains, and nothing was
  // typed.
  EXPECT_EQ(u.rig.drain(), transitions({S::Paused, S::Idle}));
  EXPECT_TRUE(u.rig.tmp_files().empty());
  EXPECT_TRUE(u.rig.keyboards.typed().empty());
}

TEST(RecorderMachine, CancelWhileUploadingReturnsToIdleAtOnce) {
  UploadingMachine u;
  base::log::Capture cap;
  handle_event(*u.m, RecorderEvent::Cancel{});
  // Cancel moves to Idle immediately, and the pipeline's later Idle report adds no second Idle
  // transition.
  EXPECT_EQ(u.m->state, S::Idle);
  ASSERT_TRUE(testing::pump_until(*u.m, [&] { return cap.contains("event=PipelineProgress(Idle)"); }));
  EXPECT_EQ(u.m->state, S::Idle);
  EXPECT_EQ(u.rig.drain(), transitions({S::Idle}));
  EXPECT_TRUE(u.rig.tmp_files().empty());
}

TEST(RecorderMachine, ACancelledPipelinesLateReportsLeaveTheNewerRecordingAlone) {
  RecorderRig rig;
  base::CancellationToken answer;  // both uploads wait for this; neither gets it
  rig.server.script("/api/transcribe", {testing::Reply::json(200, testing::transcribe_reply("never")).held(answer)});
  // The pipelines' reports come to the test, which hands them on when it chooses.
  auto [report_tx, reports] = base::channel<RecorderEvent>();
  // The sender for the machine's input is never used; here, events reach the machine only through
  // handle_event.
  auto [unused_tx, event_rx] = base::channel<RecorderEvent>();
  RecorderMachine m(rig.ctx, rig.output_tx, std::move(event_rx), std::move(report_tx));
  // Waits up to 30 s for the next report. On a timeout or a different event, it records a failure
  // and returns an Idle report with pipeline 0, so the test can continue.
  auto next_report = [&reports]() -> RecorderEvent::PipelineProgress {
    auto e = reports.recv_for(std::chrono::seconds(30));
    if (!e || !e->is<RecorderEvent::PipelineProgress>()) {
      ADD_FAILURE() << "no progress report";
      return {S::Idle, 0};
    }
    return *e->get_if<RecorderEvent::PipelineProgress>();
  };
  // Each call starts a fresh 6 s take and stops it, which starts a new pipeline and leaves the
  // machine in Encoding.
  auto record_and_stop = [&] {
    m.active =
        testing::hand_recording(std::chrono::steady_clock::now() - 6s, 16000, 1, std::vector<float>(6 * 16000, 0.25f));
    m.state = S::Recording;
    handle_event(m, RecorderEvent::Hotkey{HotkeyEdge::Pressed});
    ASSERT_EQ(m.state, S::Encoding);
  };

  // The first recording is cancelled while it uploads; its last report is held back.
  record_and_stop();
  RecorderEvent::PipelineProgress first = next_report();
  EXPECT_EQ(first.state, S::Uploading);
  // The first Uploading report is handed on, so the machine is in Uploading when Cancel arrives.
  handle_event(m, first);
  ASSERT_TRUE(rig.server.wait_for("/api/transcribe", 1));
  handle_event(m, RecorderEvent::Cancel{});
  EXPECT_EQ(m.state, S::Idle);
  RecorderEvent::PipelineProgress first_end = next_report();
  EXPECT_EQ(first_end.state, S::Idle);

  // A second recording is encoding when the first pipeline's reports arrive:
  // its own, and those a pipeline cancelled during encoding would still send.
  record_and_stop();
  rig.drain();
  base::log::Capture cap;
  // The first pipeline's real Idle report, and made-up Uploading, Injecting and Idle reports
  // carrying its pipeline id, must each be ignored. The machine stays in Encoding with the second
  // pipeline's token intact.
  for (RecorderEvent::PipelineProgress late : {first_end, RecorderEvent::PipelineProgress{S::Uploading, first.pipeline},
                                               RecorderEvent::PipelineProgress{S::Injecting, first.pipeline},
                                               RecorderEvent::PipelineProgress{S::Idle, first.pipeline}}) {
    SCOPED_TRACE(log_form(RecorderEvent(late)));
    handle_event(m, late);
    EXPECT_EQ(m.state, S::Encoding);
    ASSERT_TRUE(m.pipeline_cancel.has_value());
    EXPECT_FALSE(m.pipeline_cancel->is_cancelled());
  }
  EXPECT_TRUE(rig.drain().empty());
  // One "ignoring event" trace line per late report gives four lines.
  EXPECT_EQ(state_lines(cap).size(), 4u);
  EXPECT_TRUE(cap.contains("ignoring event in current state"));

  // The second pipeline still moves the state, and Cancel still reaches it.
  RecorderEvent::PipelineProgress second = next_report();
  EXPECT_EQ(second.state, S::Uploading);
  // Pipelines are told apart by this id, which is what lets the earlier pipeline's reports be
  // rejected.
  EXPECT_NE(second.pipeline, first.pipeline);
  handle_event(m, second);
  EXPECT_EQ(m.state, S::Uploading);
  ASSERT_TRUE(rig.server.wait_for("/api/transcribe", 2));
  handle_event(m, RecorderEvent::Cancel{});
  EXPECT_EQ(m.state, S::Idle);
  RecorderEvent::PipelineProgress second_end = next_report();
  EXPECT_EQ(second_end.state, S::Idle);
  handle_event(m, second_end);
  EXPECT_EQ(m.state, S::Idle);
  // In the second half, only the second pipeline's Uploading and the Idle from Cancel were output;
  // its own Idle report added nothing.
  EXPECT_EQ(rig.drain(), transitions({S::Uploading, S::Idle}));
  EXPECT_TRUE(rig.tmp_files().empty());
  // Releases the held replies so the servers' waiting requests can end.
  answer.cancel();
}

TEST(RecorderMachine, AMicrophoneLostWhileRecordingEndsTheTakeAsAStopWould) {
  RecorderRig rig;
  rig.server.script("/api/transcribe",
                    {testing::Reply::json(200, testing::transcribe_reply("said before the plug came out"))});
  RecorderMachine m = rig.make_machine();
  handle_event(m, RecorderEvent::ToggleRecording{});
  ASSERT_EQ(m.state, S::Recording);
  m.active->started -= 6s;  // long enough to be sent
  // 16000 samples are pushed and confirmed delivered before the loss, so the take has audio to
  // transcribe.
  rig.mic->push(testing::FakeBlock::of<float>(std::vector<float>(16000, 0.25f)));
  rig.mic->wait_delivered();
  rig.drain();
  base::log::Capture cap;
  // The raised error reaches the machine as an InputLost event on its own channel, which
  // pump_until feeds back to it.
  rig.mic->raise_error("device unplugged");
  // The loss arrives on the machine's own channel; the take goes on to be typed.
  ASSERT_TRUE(testing::pump_until(m, [&] { return m.state == S::Idle; }));
  EXPECT_FALSE(m.active.has_value());
  EXPECT_FALSE(rig.mic->stream_alive());
  std::vector<StateOutput> outputs = rig.drain();
  // Encoding comes before the Audio error, so the take is handed over before the loss is reported.
  // The outputs end with a transition.
  ASSERT_GE(outputs.size(), 2u);
  EXPECT_EQ(outputs[0], StateOutput(StateOutput::Transition{S::Encoding}));
  EXPECT_EQ(outputs[1], StateOutput(plain_error(ErrorKind::Audio, std::string(kInputLostMessage))));
  EXPECT_TRUE(outputs.back().is<StateOutput::Transition>()) << log_form(outputs.back());
  EXPECT_TRUE(std::any_of(outputs.begin(), outputs.end(),
                          [](const StateOutput& o) { return o.is<StateOutput::TranscriptionDone>(); }));
  EXPECT_EQ(rig.keyboards.typed(), std::vector<std::string>{"said before the plug came out"});
  EXPECT_TRUE(cap.contains("microphone lost, recording stopped")) << cap.text();

  // A loss reported for a capture that has ended changes nothing.
  handle_event(m, RecorderEvent::InputLost{m.captures_started, "late"});
  EXPECT_EQ(m.state, S::Idle);
  EXPECT_TRUE(rig.drain().empty());
}

TEST(RecorderMachine, ALossReportedForAnEarlierCaptureLeavesTheCurrentOneAlone) {
  RecorderRig rig;
  RecorderMachine m = rig.make_machine();
  handle_event(m, RecorderEvent::ToggleRecording{});
  ASSERT_EQ(m.state, S::Recording);
  rig.drain();
  // One less than captures_started names a capture before the current one, so this loss is ignored
  // and the recording goes on.
  handle_event(m, RecorderEvent::InputLost{m.captures_started - 1, "an earlier microphone"});
  EXPECT_EQ(m.state, S::Recording);
  EXPECT_TRUE(m.active.has_value());
  EXPECT_TRUE(rig.drain().empty());
  // Cancel discards the take, so the open stream is stopped before the test ends.
  handle_event(m, RecorderEvent::Cancel{});
}

TEST(RecorderMachine, CancelWhileInjectingIsIgnoredAndTheTextArrives) {
  RecorderRig rig;
  rig.server.script("/api/transcribe", {testing::Reply::json(200, testing::transcribe_reply("typed anyway"))});
  // Holding the keyboards keeps the machine in Injecting until release, so Cancel is certain to
  // arrive during injection.
  rig.keyboards.hold();
  RecorderMachine m = rig.make_machine();
  // 48 kHz stereo, converted before the hand-over.
  m.active =
      testing::hand_recording(std::chrono::steady_clock::now() - 6s, 48000, 2, std::vector<float>(6 * 48000 * 2, 0.1f));
  m.state = S::Recording;
  handle_event(m, RecorderEvent::ToggleRecording{});
  ASSERT_TRUE(testing::pump_until(m, [&] { return m.state == S::Injecting; }));
  rig.keyboards.wait_until_typing();

  base::log::Capture cap;
  handle_event(m, RecorderEvent::Cancel{});
  EXPECT_TRUE(cap.contains("ignoring event in current state"));
  rig.keyboards.release();
  ASSERT_TRUE(testing::pump_until(m, [&] { return m.state == S::Idle; }));

  std::vector<StateOutput> outputs = rig.drain();
  // Three transitions, then the result, then Idle; the ignored Cancel adds nothing.
  ASSERT_EQ(outputs.size(), 5u);
  EXPECT_EQ(outputs[0], StateOutput(StateOutput::Transition{S::Encoding}));
  EXPECT_EQ(outputs[1], StateOutput(StateOutput::Transition{S::Uploading}));
  EXPECT_EQ(outputs[2], StateOutput(StateOutput::Transition{S::Injecting}));
  const auto* done = outputs[3].get_if<StateOutput::TranscriptionDone>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text, "typed anyway");
  EXPECT_EQ(outputs[4], StateOutput(StateOutput::Transition{S::Idle}));
  EXPECT_EQ(rig.keyboards.typed(), std::vector<std::string>{"typed anyway"});
}

TEST(RecorderMachine, TokenUpdateReachesTheNextUpload) {
  RecorderRig rig;
  rig.server.script("/api/transcribe", {testing::Reply::json(200, testing::transcribe_reply("ok"))});
  RecorderMachine m = rig.make_machine();
  // The event replaces the rig's token before any upload, and the upload must send this new token
  // as its bearer header.
  handle_event(m, RecorderEvent::TokenUpdated{std::string("after-sign-in")});
  m.active = testing::hand_recording(std::chrono::steady_clock::now() - 6s, 16000, 1, std::vector<float>(96000, 0.1f));
  m.state = S::Recording;
  handle_event(m, RecorderEvent::Hotkey{HotkeyEdge::Pressed});
  ASSERT_TRUE(testing::pump_until(m, [&] { return m.state == S::Idle; }));
  ASSERT_EQ(rig.server.count("/api/transcribe"), 1u);
  EXPECT_EQ(rig.server.requests().at(0).header("authorization"), "Bearer after-sign-in");
}

}  // namespace
}  // namespace murmo::recorder
