// A keyboard synthesiser for unit tests: records every text typed, counts the
// synthesisers made and alive, fails on demand and can hold typing until told.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace murmo::testing {

class FakeKeyboards {
 public:
  FakeKeyboards();

  // Makes synthesisers that report to this object (it may be destroyed first).
  platform::KeyboardFactory factory() const;

  std::vector<std::string> typed() const;
  int created() const;
  int alive() const;

  void fail_create(std::string message);
  void fail_type(std::string message);
  // While held, type_text waits (after recording the text) until release().
  void hold();
  void release();
  // Waits until a type_text call is waiting on the hold.
  void wait_until_typing() const;

  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<std::string> typed;
    int created = 0;
    int alive = 0;
    int waiting = 0;
    bool held = false;
    std::optional<std::string> create_error;
    std::optional<std::string> type_error;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace murmo::testing
