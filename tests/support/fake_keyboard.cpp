/*
 * Implements the fake keyboards. Every synthesiser made by factory() shares one State with the
 * FakeKeyboards object through a shared_ptr, so the counts and typed texts outlive either side.
 * All State fields are read and written under its mutex. A test calls hold(), starts typing on
 * another thread, calls wait_until_typing(), checks `typed`, then calls release().
 */
#include "support/fake_keyboard.h"

namespace murmo::testing {
namespace {

class FakeKeyboard final : public platform::Keyboard {
 public:
  explicit FakeKeyboard(std::shared_ptr<FakeKeyboards::State> state) : state_(std::move(state)) {}
  ~FakeKeyboard() override {
    std::lock_guard lock(state_->mutex);
    // Paired with the increment in the factory lambda, so alive() counts synthesisers not yet
    // destroyed, while created() never goes down.
    --state_->alive;
  }

  Result<void> type_text(std::string_view text) override {
    std::unique_lock lock(state_->mutex);
    // A set type error fails before anything is recorded and stays set for every later call, so
    // failed calls leave `typed` unchanged.
    if (state_->type_error) return fail(*state_->type_error);
    state_->typed.emplace_back(text);
    ++state_->waiting;
    // Wakes wait_until_typing, which waits on the same condition variable; `waiting` stays raised
    // until the hold is lifted, so a test that returns from wait_until_typing already sees this
    // text in `typed`.
    state_->cv.notify_all();
    state_->cv.wait(lock, [&] { return !state_->held; });
    --state_->waiting;
    return {};
  }

 private:
  std::shared_ptr<FakeKeyboards::State> state_;
};

}  // namespace

FakeKeyboards::FakeKeyboards() : state_(std::make_shared<State>()) {}

platform::KeyboardFactory FakeKeyboards::factory() const {
  return [state = state_]() -> Result<std::unique_ptr<platform::Keyboard>> {
    std::lock_guard lock(state->mutex);
    if (state->create_error) return fail(*state->create_error);
    ++state->created;
    ++state->alive;
    return std::unique_ptr<platform::Keyboard>(std::make_unique<FakeKeyboard>(state));
  };
}

std::vector<std::string> FakeKeyboards::typed() const {
  std::lock_guard lock(state_->mutex);
  return state_->typed;
}
int FakeKeyboards::created() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}
int FakeKeyboards::alive() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}
void FakeKeyboards::fail_create(std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->create_error = std::move(message);
}
void FakeKeyboards::fail_type(std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->type_error = std::move(message);
}
void FakeKeyboards::hold() {
  std::lock_guard lock(state_->mutex);
  state_->held = true;
}
void FakeKeyboards::release() {
  std::lock_guard lock(state_->mutex);
  state_->held = false;
  state_->cv.notify_all();
}
void FakeKeyboards::wait_until_typing() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->waiting > 0; });
}

}  // namespace murmo::testing
