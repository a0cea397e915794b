/*
 * Builds the recorder tests' fixtures: canned service replies, captures ended by a stop flag
 * instead of a device, and a rig whose constructor wires a fake microphone, a vault-backed token
 * store, a client pointed at the loopback server and an output channel into one shared recorder
 * context. Machines, the pipeline and pump_until then work over that context, and their outputs
 * are read back through drain or next_output.
 */
#include "support/recorder_rig.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "api/client.h"
#include "base/log_targets.h"
#include "paste/injector.h"
#include "support/log_lines.h"

namespace murmo::testing {

using recorder::RecorderEvent;
using recorder::RecorderState;
using recorder::StateOutput;

std::string transcribe_reply(const std::string& transcript, std::uint32_t seconds, const std::string& tier,
                             std::int64_t balance_cents, std::int32_t remaining_free_seconds) {
  // ordered_json keeps keys in the order they are set; the reply always claims one chunk of
  // session "s".
  nlohmann::ordered_json j;
  j["transcript"] = transcript;
  j["duration_seconds"] = seconds;
  j["session_id"] = "s";
  j["chunk_index"] = 0;
  j["chunk_total"] = 1;
  j["tier"] = tier;
  j["used_grace"] = false;
  j["balance_cents"] = balance_cents;
  j["remaining_free_seconds"] = remaining_free_seconds;
  return j.dump();
}

audio::ActiveRecording hand_recording(std::chrono::steady_clock::time_point started, std::uint32_t sample_rate,
                                      std::uint16_t channels, std::vector<float> samples,
                                      std::function<Result<void>()> on_stop) {
  audio::ActiveRecording rec;
  rec.started = started;
  rec.stop_flag = std::make_shared<std::atomic<bool>>(false);
  rec.samples = std::make_shared<audio::SampleBuffer>();
  rec.samples->data = std::move(samples);
  rec.sample_rate = sample_rate;
  rec.channels = channels;
  // The thread polls the stop flag every millisecond and, once it is set, ends with on_stop's
  // result; the flag is shared with the recording, so setting it there ends the thread.
  auto thread = audio::CaptureThread::spawn(rec.stop_flag, [stop = rec.stop_flag, on_stop = std::move(on_stop)]() {
    while (!stop->load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (on_stop) return on_stop();
    return Result<void>();
  });
  // A failed spawn becomes an exception carrying its message.
  if (!thread) throw std::runtime_error(thread.error().message());
  rec.capture_thread = std::move(*thread);
  return rec;
}

RecorderRig::RecorderRig() {
  FakeDeviceSpec spec;
  spec.name = "Rig Microphone";
  spec.config = platform::InputConfig{1, 16000, platform::SampleFormat::F32};
  // One block of 160 silent samples, 10 ms at 16 kHz.
  spec.on_play.push_back(FakeBlock::of(std::vector<float>(160, 0.0f)));
  mic = host->add_device(std::move(spec));
  host->set_default(mic);

  token_store = std::make_shared<auth::CredentialTokenStore>(vault);
  // Throws when the vault rejects the save, so no rig exists without a stored token.
  if (!token_store->save(kRigToken)) throw std::runtime_error("the memory vault refused the token");

  api::ApiClient client(server.url());
  client.token = kRigToken;

  auto [otx, orx] = base::channel<StateOutput>();
  output_tx = std::move(otx);
  outputs = std::move(orx);

  ctx = std::make_shared<recorder::RecorderContext>(recorder::RecorderContext{
      dir.path() / "tmp",
      "rig-model",
      std::nullopt,
      api::SharedApiClient(std::move(client)),
      token_store,
      paste::create_direct_injector(keyboards.factory()),
      std::nullopt,
      host,
  });
}

RecorderRig::~RecorderRig() = default;

std::optional<std::string> RecorderRig::stored_token() const {
  auto t = token_store->load();
  // A failed load gives nothing, as an empty vault does.
  return t ? *t : std::nullopt;
}

std::optional<std::string> RecorderRig::client_token() const {
  return ctx->api.snapshot().token;
}

recorder::RecorderMachine RecorderRig::make_machine() {
  auto [tx, rx] = base::channel<RecorderEvent>();
  // event_tx keeps a copy of the sender; a second call replaces it with the newer machine's.
  event_tx = tx;
  return recorder::RecorderMachine(ctx, output_tx, std::move(rx), std::move(tx));
}

std::vector<StateOutput> RecorderRig::drain() {
  std::vector<StateOutput> out;
  while (auto o = outputs.try_recv()) out.push_back(std::move(*o));
  return out;
}

std::optional<StateOutput> RecorderRig::next_output() {
  auto o = outputs.recv_for(std::chrono::seconds(30));
  if (!o) return std::nullopt;
  return std::move(*o);
}

std::vector<RecorderState> RecorderRig::run_pipeline(std::vector<std::int16_t> samples, base::CancellationToken cancel,
                                                     std::size_t segment_samples) {
  auto [tx, rx] = base::channel<RecorderEvent>();
  // The pipeline runs to its end on this thread, so every event it sent is already queued when the
  // loop below drains them; events other than progress are dropped.
  recorder::run_pipeline(std::move(samples), ctx, std::move(tx), output_tx, std::move(cancel), 0, segment_samples);
  std::vector<RecorderState> progress;
  while (auto e = rx.try_recv()) {
    if (const auto* p = e->get_if<RecorderEvent::PipelineProgress>()) progress.push_back(p->state);
  }
  return progress;
}

std::vector<std::string> RecorderRig::tmp_files() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload gives an empty list rather than throwing when the folder is missing;
  // order is whatever iteration yields.
  for (const auto& entry : std::filesystem::directory_iterator(ctx->tmp_dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool pump_until(recorder::RecorderMachine& machine, const std::function<bool()>& done) {
  // One deadline covers the whole loop, not each event; done is checked before each wait, so a
  // condition already true returns at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    auto event = machine.event_rx.recv_until(deadline);
    if (!event) return false;
    handle_event(machine, std::move(*event));
  }
  return true;
}

std::vector<std::string> state_lines(const base::log::Capture& capture) {
  return log_lines(capture, base::log::target::kState);
}

std::vector<recorder::StateOutput> transitions(std::initializer_list<recorder::RecorderState> states) {
  std::vector<recorder::StateOutput> out;
  for (auto s : states) out.emplace_back(recorder::StateOutput::Transition{s});
  return out;
}

std::vector<std::int16_t> tone_16k(double seconds) {
  // Truncated: 0.5 s gives 8000 samples; amplitude 8000 is about a quarter of the int16 range.
  const auto n = static_cast<std::size_t>(seconds * 16000.0);
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] =
        static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return out;
}

}  // namespace murmo::testing
