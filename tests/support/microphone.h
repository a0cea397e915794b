// The session's virtual microphone for desktop tests: the looping feed of
// scripts/test-env is muted while a Microphone lives, and play() sends
// samples of its own. Test threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace murmo::testing {

class Microphone {
 public:
  Microphone();
  ~Microphone();
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;
  const std::string& start_error() const { return error_; }
  // 16 kHz mono; returns once the sound server has played all of it.
  Result<void> play(const std::vector<std::int16_t>& samples);

 private:
  std::vector<std::string> muted_;
  std::string error_;
};

}  // namespace murmo::testing
