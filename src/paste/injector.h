// The text injector: delivers a finished transcript to the application that
// has the keyboard focus. `inject` blocks; call it from the blocking pool
// (spawn_inject). Implementations are shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/injector_kind.h"
#include "platform/keyboard.h"

namespace murmo::paste {

using platform::InjectorKind;

class Injector {
 public:
  virtual ~Injector() = default;
  // Returns once the input is handed to the system. The error's message is
  // what the user is shown.
  virtual Result<InjectorKind> inject(std::string_view text) = 0;
};

// Types the text as synthesised keyboard input. Keeps nothing between calls:
// every call that types makes its own synthesiser and releases it.
class DirectInjector final : public Injector {
 public:
  explicit DirectInjector(platform::KeyboardFactory make_keyboard) : make_keyboard_(std::move(make_keyboard)) {}
  Result<InjectorKind> inject(std::string_view text) override;

 private:
  platform::KeyboardFactory make_keyboard_;
};

// DirectInjector's inject.
Result<InjectorKind> type_text_direct(const platform::KeyboardFactory& make_keyboard, std::string_view text);

// Logs "injector: direct" and makes the shared direct injector.
std::shared_ptr<Injector> create_direct_injector(platform::KeyboardFactory make_keyboard);

// Runs `inject` with the owned text on the blocking pool; the outer result of
// the join is the task's own failure.
base::JoinHandle<Result<InjectorKind>> spawn_inject(std::shared_ptr<Injector> injector, std::string text);

}  // namespace murmo::paste
