// What the tests of the run-time windows, toasts, levels and the output pump
// share: a fake shell with an application state, and page calls made on it.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "commands/app_state.h"
#include "support/app_state.h"
#include "support/fake_shell.h"
#include "support/fake_tray.h"

namespace murmo::commands::ui_test {

inline std::shared_ptr<AppState> make_state(audio::LevelSender levels) {
  return testing::make_app_state({.levels = std::move(levels)});
}

// The messages a page channel received, by channel id, in order.
struct PageChannels {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> messages;
  bool page_gone = false;

  platform::PageChannel::Sink sink() {
    return [this](std::uint64_t id, std::string text) -> Result<void> {
      std::lock_guard lock(mutex);
      if (page_gone) return fail("the page is gone");
      messages.emplace_back(id, std::move(text));
      return {};
    };
  }
  std::vector<std::string> of(std::uint64_t id) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [i, m] : messages)
      if (i == id) out.push_back(m);
    return out;
  }
  void close_page() {
    std::lock_guard lock(mutex);
    page_gone = true;
  }
};

struct UiFixture {
  testing::FakeShell shell;
  std::shared_ptr<testing::FakeTrayHost> host = std::make_shared<testing::FakeTrayHost>();
  audio::LevelSender levels;
  std::shared_ptr<AppState> state;
  PageChannels channels;

  explicit UiFixture(bool with_state = true) {
    auto [tx, rx] = base::broadcast<float>(128);
    levels = tx;
    platform::WindowConfig main;
    main.label = "main";
    shell.add_window(main);
    shell.set_tray_host(host);
    if (with_state) {
      state = make_state(levels);
      shell.manage(state);
    }
  }

  // A page call from `window`; the reply is kept in `reply`.
  struct Call {
    std::shared_ptr<testing::RecordingReply> reply = std::make_shared<testing::RecordingReply>();
    platform::CommandCall call;
  };
  Call call(std::string name, nlohmann::json args = nlohmann::json::object(), std::string window = "main") {
    auto reply = std::make_shared<testing::RecordingReply>();
    platform::CommandCall c(&shell, std::move(name), std::move(args), std::move(window), reply, channels.sink());
    return Call{reply, std::move(c)};
  }
};

}  // namespace murmo::commands::ui_test
