// What the recorder tests and the pipeline benchmark stand on: a loopback
// service, a signed-in client, a fake microphone and keyboard, the recorder's
// channels, and captures made by hand with a chosen start instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "auth/token_store.h"
#include "base/log.h"
#include "recorder/dispatch.h"
#include "recorder/machine.h"
#include "recorder/pipeline.h"
#include "support/fake_audio_host.h"
#include "support/fake_keyboard.h"
#include "support/http_server.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"

namespace murmo::recorder {
// Readable failures in tests.
inline void PrintTo(const StateOutput& o, std::ostream* os) {
  *os << log_form(o);
}
inline void PrintTo(const StateOutput::Error& e, std::ostream* os) {
  *os << log_form(StateOutput(e));
}
inline void PrintTo(RecorderState s, std::ostream* os) {
  *os << log_form(s);
}
}  // namespace murmo::recorder

namespace murmo::testing {

inline constexpr const char* kRigToken = "rig-token";

// A TranscribeResponse body for the loopback service.
std::string transcribe_reply(const std::string& transcript, std::uint32_t seconds = 3, const std::string& tier = "free",
                             std::int64_t balance_cents = 0, std::int32_t remaining_free_seconds = 600);

// A capture with no device behind it: its thread waits for the stop flag and
// then ends with what `on_stop` returns (success when empty).
audio::ActiveRecording hand_recording(std::chrono::steady_clock::time_point started, std::uint32_t sample_rate,
                                      std::uint16_t channels, std::vector<float> samples,
                                      std::function<Result<void>()> on_stop = {});

class RecorderRig {
 public:
  RecorderRig();
  ~RecorderRig();

  TestHttpServer server;
  TempDir dir;
  FakeKeyboards keyboards;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeAudioDevice> mic;
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  std::shared_ptr<auth::TokenStore> token_store;
  std::shared_ptr<recorder::RecorderContext> ctx;

  base::Sender<recorder::StateOutput> output_tx;
  base::Receiver<recorder::StateOutput> outputs;
  base::Sender<recorder::RecorderEvent> event_tx;

  // The stored token (nothing when the vault holds none).
  std::optional<std::string> stored_token() const;
  // The shared client's token.
  std::optional<std::string> client_token() const;

  // A machine over the rig's output channel and a fresh event channel
  // (`event_tx` becomes its sender).
  recorder::RecorderMachine make_machine();
  // Every output sent so far, without waiting.
  std::vector<recorder::StateOutput> drain();
  // The next output; nothing after 30 s.
  std::optional<recorder::StateOutput> next_output();

  // Runs the pipeline on this thread over the rig's context and channels and
  // gives the progress it reported (the outputs stay queued).
  std::vector<recorder::RecorderState> run_pipeline(std::vector<std::int16_t> samples,
                                                    base::CancellationToken cancel = {},
                                                    std::size_t segment_samples = audio::kSegmentSamples);

  // The files left in the segment folder.
  std::vector<std::string> tmp_files() const;
};

// Events the machine's channel delivered, handled by the machine until `done`
// holds or 30 s pass; false on time-out. Stands in for the task's loop.
bool pump_until(recorder::RecorderMachine& machine, const std::function<bool()>& done);

// The state machine's own log lines: "INFO state transition from=Idle to=Armed".
std::vector<std::string> state_lines(const base::log::Capture& capture);
// One Transition output for each state, in order.
std::vector<recorder::StateOutput> transitions(std::initializer_list<recorder::RecorderState> states);

// One second of a 440 Hz tone at 16 kHz, `seconds` times over.
std::vector<std::int16_t> tone_16k(double seconds);

}  // namespace murmo::testing
