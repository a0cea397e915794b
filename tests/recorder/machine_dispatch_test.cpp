// The recorder's dispatch table, cell by cell: every event in every state,
// what it outputs, logs and leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/log.h"
#include "recorder/machine.h"
#include "support/recorder_rig.h"

namespace murmo::recorder {
namespace {

using namespace std::chrono_literals;
using testing::state_lines;
using testing::transitions;
using S = RecorderState;

// The column order of every Row.acts, so a row's seventh entry is the act for Paused.
constexpr S kAllStates[] = {S::Idle, S::Armed, S::Recording, S::Encoding, S::Uploading, S::Injecting, S::Paused};

// The line the machine logs on each state change as state_lines renders it: the level, the
// message, then from and to in their log forms.
std::string transition_line(S from, S to) {
  return "INFO state transition from=" + std::string(log_form(from)) + " to=" + std::string(log_form(to));
}

// What one cell of the dispatch table does.
enum class Act { Start, Stop, Discard, AbortToIdle, AbortToPaused, ResumeToIdle, Nothing, Ignore, Token, Progress };

// One event and the act it is expected to cause in each of the seven states.
struct Row {
  RecorderEvent event;
  Act acts[7];  // in the order of kAllStates
};

TEST(RecorderMachine, DispatchTable) {
  const Row rows[] = {
      {RecorderEvent::Hotkey{HotkeyEdge::Pressed},
       {Act::Start, Act::Stop, Act::Stop, Act::Ignore, Act::Ignore, Act::Ignore, Act::Ignore}},
      {RecorderEvent::Hotkey{HotkeyEdge::Released},
       {Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing}},
      {RecorderEvent::ToggleRecording{},
       {Act::Start, Act::Stop, Act::Stop, Act::Ignore, Act::Ignore, Act::Ignore, Act::Ignore}},
      {RecorderEvent::Cancel{},
       {Act::Ignore, Act::Discard, Act::Discard, Act::AbortToIdle, Act::AbortToIdle, Act::Ignore, Act::Ignore}},
      {RecorderEvent::Pause{},
       {Act::AbortToPaused, Act::AbortToPaused, Act::AbortToPaused, Act::AbortToPaused, Act::AbortToPaused,
        Act::AbortToPaused, Act::AbortToPaused}},
      {RecorderEvent::Resume{},
       {Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing, Act::ResumeToIdle}},
      {RecorderEvent::TokenUpdated{std::string("fresh-token")},
       {Act::Token, Act::Token, Act::Token, Act::Token, Act::Token, Act::Token, Act::Token}},
      {RecorderEvent::TokenUpdated{std::nullopt},
       {Act::Token, Act::Token, Act::Token, Act::Token, Act::Token, Act::Token, Act::Token}},
      {RecorderEvent::TokenUpdated{std::string()},
       {Act::Token, Act::Token, Act::Token, Act::Token, Act::Token, Act::Token, Act::Token}},
      {RecorderEvent::PipelineProgress{S::Uploading},
       {Act::Ignore, Act::Ignore, Act::Ignore, Act::Progress, Act::Progress, Act::Progress, Act::Ignore}},
      {RecorderEvent::PipelineProgress{S::Injecting},
       {Act::Ignore, Act::Ignore, Act::Ignore, Act::Progress, Act::Progress, Act::Progress, Act::Ignore}},
      {RecorderEvent::PipelineProgress{S::Idle},
       {Act::Ignore, Act::Ignore, Act::Ignore, Act::Progress, Act::Progress, Act::Progress, Act::Ignore}},
  };

  // One rig serves all 84 cells, 12 rows by 7 states. Each cell makes a fresh machine, but the
  // rig's API client is shared across them.
  testing::RecorderRig rig;
  for (const Row& row : rows) {
    for (std::size_t col = 0; col < std::size(kAllStates); ++col) {
      const S from = kAllStates[col];
      const Act act = row.acts[col];
      SCOPED_TRACE(log_form(row.event) + " in " + std::string(log_form(from)));

      // Token rows change the client's token, so it is reset in every cell; otherwise a later
      // cell's check for kRigToken would see the previous row's value.
      rig.ctx->api.lock()->token = testing::kRigToken;
      RecorderMachine m = rig.make_machine();
      m.state = from;
      std::shared_ptr<std::atomic<bool>> capture_stop;
      // The test keeps its own copy of the pipeline token, so it can still see whether the machine
      // cancelled it after m.pipeline_cancel has been cleared.
      std::optional<base::CancellationToken> pipeline;
      // Only Armed and Recording start with a capture to stop.
      if (from == S::Armed || from == S::Recording) {
        // Long enough to be handed over; no samples, so the pipeline finds nothing to encode.
        m.active = testing::hand_recording(std::chrono::steady_clock::now() - 10s, 16000, 1, {});
        capture_stop = m.active->stop_flag;
      }
      // Only the three pipeline states start with a cancel token.
      if (from == S::Encoding || from == S::Uploading || from == S::Injecting) {
        pipeline.emplace();
        m.pipeline_cancel = *pipeline;
      }

      base::log::Capture cap;
      handle_event(m, row.event);
      std::vector<StateOutput> outputs = rig.drain();
      std::vector<std::string> lines = state_lines(cap);
      // One transition and its log line, or none where the state stays.
      auto expect_moved = [&](S was, S to) {
        if (was == to) {
          EXPECT_TRUE(outputs.empty());
          EXPECT_TRUE(lines.empty());
        } else {
          EXPECT_EQ(outputs, transitions({to}));
          EXPECT_EQ(lines, std::vector<std::string>{transition_line(was, to)});
        }
      };

      switch (act) {
        // Start runs from Idle through Armed to Recording within the one event, so two transitions
        // and two log lines appear.
        case Act::Start:
          EXPECT_EQ(outputs, transitions({S::Armed, S::Recording}));
          EXPECT_EQ(lines, (std::vector<std::string>{transition_line(S::Idle, S::Armed),
                                                     transition_line(S::Armed, S::Recording)}));
          EXPECT_EQ(m.state, S::Recording);
          EXPECT_TRUE(m.active.has_value());
          break;
        case Act::Stop:
          // Stop hands the 10 s take to a new, uncancelled pipeline and moves to Encoding, whether
          // it starts from Armed or Recording.
          expect_moved(from, S::Encoding);
          EXPECT_EQ(m.state, S::Encoding);
          EXPECT_FALSE(m.active.has_value());
          EXPECT_TRUE(capture_stop->load());
          ASSERT_TRUE(m.pipeline_cancel.has_value());
          EXPECT_FALSE(m.pipeline_cancel->is_cancelled());
          // The pipeline finds nothing to encode and reports the end.
          EXPECT_TRUE(testing::pump_until(m, [&] { return m.state == S::Idle; }));
          EXPECT_EQ(rig.drain(), transitions({S::Idle}));
          break;
        case Act::Discard:
          // Cancel during capture stops the stream and drops the take without starting a pipeline,
          // even though its 10 s length would qualify.
          expect_moved(from, S::Idle);
          EXPECT_EQ(m.state, S::Idle);
          EXPECT_FALSE(m.active.has_value());
          EXPECT_TRUE(capture_stop->load());
          EXPECT_FALSE(m.pipeline_cancel.has_value());
          break;
        case Act::AbortToIdle:
        case Act::AbortToPaused: {
          // Pause aborts from every state. From Paused itself, expect_moved sees no change and
          // expects no output or log line.
          const S to = act == Act::AbortToIdle ? S::Idle : S::Paused;
          expect_moved(from, to);
          EXPECT_EQ(m.state, to);
          EXPECT_FALSE(m.active.has_value());
          // Only cells that set up a capture or a pipeline have one to check.
          if (capture_stop) {
            EXPECT_TRUE(capture_stop->load());
          }
          if (pipeline) {
            EXPECT_TRUE(pipeline->is_cancelled());
          }
          EXPECT_FALSE(m.pipeline_cancel.has_value());
          break;
        }
        case Act::ResumeToIdle:
          expect_moved(S::Paused, S::Idle);
          EXPECT_EQ(m.state, S::Idle);
          break;
        // These three acts all leave the state, capture and pipeline untouched and output nothing.
        // They differ only in the trace line and in the client's token.
        case Act::Nothing:
        case Act::Ignore:
        case Act::Token:
          EXPECT_TRUE(outputs.empty());
          if (act == Act::Ignore) {
            EXPECT_EQ(lines, std::vector<std::string>{"TRACE ignoring event in current state state=" +
                                                      std::string(log_form(from)) + " event=" + log_form(row.event)});
          } else {
            EXPECT_TRUE(lines.empty());
          }
          if (act == Act::Token) {
            // Each token row reaches the client exactly as given: a fresh string, nullopt, or an
            // empty string.
            EXPECT_EQ(rig.client_token(), row.event.get_if<RecorderEvent::TokenUpdated>()->token);
          } else {
            EXPECT_EQ(rig.client_token(), std::optional<std::string>(testing::kRigToken));
          }
          EXPECT_EQ(m.state, from);
          // A capture remains exactly when one was set up, and its stop flag is still unset.
          EXPECT_EQ(m.active.has_value(), capture_stop != nullptr);
          if (capture_stop) {
            EXPECT_FALSE(capture_stop->load());
          }
          if (pipeline) {
            EXPECT_FALSE(pipeline->is_cancelled());
            EXPECT_TRUE(m.pipeline_cancel.has_value());
          }
          break;
        case Act::Progress: {
          // The reported state becomes the current one. A report of the state already held
          // produces no output.
          const S to = row.event.get_if<RecorderEvent::PipelineProgress>()->state;
          expect_moved(from, to);
          EXPECT_EQ(m.state, to);
          // The final report lets the token go without cancelling it.
          EXPECT_FALSE(pipeline->is_cancelled());
          // Only the Idle report releases m.pipeline_cancel; Uploading and Injecting reports keep
          // it.
          EXPECT_EQ(m.pipeline_cancel.has_value(), to != S::Idle);
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace murmo::recorder
