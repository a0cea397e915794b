/*
 * Wires a commands::AppState to test doubles and drives page commands through the real table.
 * WaitingReply keeps the first answer, counts every one, and wakes waiters under its mutex;
 * CommandRig::call dispatches with such a reply and blocks on it.
 */
#include "support/command_rig.h"

#include "commands/command_table.h"
#include "support/app_state.h"
#include "support/temp_dir.h"

namespace murmo::testing {

void WaitingReply::resolve(std::string json_text) {
  std::lock_guard lock(mutex_);
  // Only the first resolve or reject is kept, but later ones still count, so answers() exposes a
  // command that replied twice.
  if (answers_++ == 0) answer_ = Answer{true, std::move(json_text), std::nullopt, std::this_thread::get_id()};
  cv_.notify_all();
}

void WaitingReply::reject(std::string message) {
  std::lock_guard lock(mutex_);
  if (answers_++ == 0) answer_ = Answer{true, std::nullopt, std::move(message), std::this_thread::get_id()};
  cv_.notify_all();
}

Answer WaitingReply::wait(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // If `limit` passes with no answer, the default Answer (answered false) comes back.
  cv_.wait_for(lock, limit, [&] { return answers_ > 0; });
  return answer_;
}

int WaitingReply::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

CommandRig::CommandRig(RigOptions options) {
  auto [tx, rx] = base::channel<recorder::RecorderEvent>();
  auto [edge_tx, edge_rx] = base::channel<platform::KeyEdge>();
  auto [level_tx, level_rx] = base::broadcast<float>(16);
  events = std::move(rx);
  edges = std::move(edge_rx);
  levels = std::move(level_rx);
  std::optional<hotkey::HotkeyBinder> binder;
  // Without the option no binder is built and edge_tx is not handed on.
  if (options.binder) binder.emplace(hotkeys, edge_tx);
  settings::Settings start;
  // Both the settings and the state's client point at the loopback server, so commands' API calls
  // reach it.
  start.api_base_url = server.url("");
  state = make_app_state({
      .api_url = server.url(""),
      .vault = vault,
      .settings = std::move(start),
      .settings_path = dir.file("config/settings.json"),
      .recorder_tx = tx,
      .binder = std::move(binder),
      .tmp_dir = dir.file("tmp"),
      .device_name = "tester on testbox",
      .levels = level_tx,
  });
  if (options.register_state) {
    shell.manage(state);
    shell.manage(pending);
  }
}

Answer CommandRig::call(const std::string& name, nlohmann::json args, bool* handled) {
  auto reply = std::make_shared<WaitingReply>();
  bool taken = false;
  {
    // The CommandCall lives only in this block and is gone before the wait; the shared reply
    // outlives it.
    platform::CommandCall call(&shell, name, std::move(args), "main", reply, nullptr);
    taken = commands::dispatch_command(call);
  }
  if (handled != nullptr) *handled = taken;
  // An unknown name returns an unanswered Answer without waiting.
  if (!taken) return Answer{};
  return reply->wait();
}

std::vector<recorder::RecorderEvent> CommandRig::recorder_events() {
  std::vector<recorder::RecorderEvent> out;
  while (auto e = events.try_recv()) out.push_back(std::move(*e));
  return out;
}

nlohmann::json CommandRig::settings_file() const {
  std::string text = read_file(state->settings_path);
  // A missing or empty file reads as null; malformed text makes parse throw.
  if (text.empty()) return nullptr;
  return nlohmann::json::parse(text);
}

void CommandRig::sign_in_locally(const std::string& token) {
  (void)state->token_store->save(token);
  state->api.lock()->token = token;
}

}  // namespace murmo::testing
