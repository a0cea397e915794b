/*
 * Types a transcript as synthesised keyboard input: each inject call builds a keyboard from the
 * factory, types the text and releases the keyboard, and spawn_inject moves the injector and the
 * owned text into a blocking-pool task. Failures wrap the underlying error chain in a message
 * meant for the user.
 */
#include "paste/injector.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"

namespace murmo::paste {

Result<InjectorKind> type_text_direct(const platform::KeyboardFactory& make_keyboard, std::string_view text) {
  // Empty text succeeds without building a keyboard.
  if (text.empty()) return InjectorKind::Direct;
  auto keyboard = make_keyboard();
  if (!keyboard) return fail(fmt::format("could not start keyboard input: {}", keyboard.error().chain()));
  auto typed = (*keyboard)->type_text(text);
  // Released before the typing result is checked, so a failed call drops it too.
  keyboard->reset();
  if (!typed) return fail(fmt::format("keyboard text input failed: {}", typed.error().chain()));
  return InjectorKind::Direct;
}

Result<InjectorKind> DirectInjector::inject(std::string_view text) {
  return type_text_direct(make_keyboard_, text);
}

std::shared_ptr<Injector> create_direct_injector(platform::KeyboardFactory make_keyboard) {
  base::log::info(base::log::target::kPaste, "injector: direct");
  return std::make_shared<DirectInjector>(std::move(make_keyboard));
}

base::JoinHandle<Result<InjectorKind>> spawn_inject(std::shared_ptr<Injector> injector, std::string text) {
  return base::spawn_blocking(
      [injector = std::move(injector), text = std::move(text)]() { return injector->inject(text); });
}

}  // namespace murmo::paste
