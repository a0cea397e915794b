// The application state of the page commands over test parts: the FakeShell,
// the in-memory vault, the loopback HTTP service, a fake hot key service and a
// settings file in a temporary folder. Calls go through dispatch_command and
// wait for their answer. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "commands/app_state.h"
#include "support/fake_hotkeys.h"
#include "support/fake_shell.h"
#include "support/http_server.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"

namespace murmo::testing {

// One call's answer: a JSON text or an error text, and the thread that gave it.
struct Answer {
  bool answered = false;
  std::optional<std::string> value;
  std::optional<std::string> error;
  std::thread::id thread;

  nlohmann::json json() const { return nlohmann::json::parse(value.value_or("\"<no value>\"")); }
};

class WaitingReply : public platform::ReplySink {
 public:
  void resolve(std::string json_text) override;
  void reject(std::string message) override;
  // The first answer, or an unanswered Answer after `limit`.
  Answer wait(std::chrono::seconds limit = std::chrono::seconds(30));
  int answers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Answer answer_;
  int answers_ = 0;
};

struct RigOptions {
  bool binder = true;  // a HotkeyBinder in the state
  bool register_state = true;
};

class CommandRig {
 public:
  explicit CommandRig(RigOptions options = {});

  // Dispatches and waits; `handled` false when the name is not in the table.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(), bool* handled = nullptr);

  // Takes the events sent to the recorder so far.
  std::vector<recorder::RecorderEvent> recorder_events();
  // The settings file as JSON (null when it does not exist).
  nlohmann::json settings_file() const;
  // Puts a token into the store and the client, as a signed-in start would.
  void sign_in_locally(const std::string& token);

  // The service outlives the shell and the state, whose client keeps its connection open.
  TestHttpServer server;
  TempDir dir;
  FakeShell shell;
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  std::shared_ptr<FakeHotkeys> hotkeys = std::make_shared<FakeHotkeys>();
  std::shared_ptr<commands::AppState> state;
  std::shared_ptr<commands::PendingOAuthCode> pending = std::make_shared<commands::PendingOAuthCode>();
  base::Receiver<recorder::RecorderEvent> events;
  base::Receiver<platform::KeyEdge> edges;
  base::BroadcastReceiver<float> levels;
};

}  // namespace murmo::testing
