// An X server of a test's own whose primary monitor is not at the origin: a
// 3200 × 1080 screen with a 1920 × 1080 monitor on the left and the primary,
// 1280 × 800, to its right at (1920, 0). Test threads only.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"

typedef struct _XDisplay Display;

namespace murmo::testing {

class TwoScreens {
 public:
  TwoScreens();
  ~TwoScreens();
  TwoScreens(const TwoScreens&) = delete;
  TwoScreens& operator=(const TwoScreens&) = delete;

  // Empty when the server or its monitors could not be set up (error()).
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  // The server drops a client's monitors when that client goes, so this
  // connection stays open for as long as the screens are needed.
  Display* connection_ = nullptr;
  std::string display_;
  std::string error_;
};

}  // namespace murmo::testing
