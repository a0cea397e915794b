// Catches X protocol errors of our own connections, which Xlib would otherwise
// report asynchronously to a handler that ends the process. Any thread; each
// trap belongs to the thread that made it.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace murmo::platform::x11 {

struct XError {
  unsigned char error_code = 0;
  unsigned char request_code = 0;
  // "BadAccess (attempt to access private resource denied)".
  std::string text;
};

// While a trap lives, errors on its connection are recorded instead of
// reaching the default handler. Errors of other connections go to whatever
// handler was installed before ours.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far and returns
  // the first error recorded since the previous call, if any.
  std::optional<XError> sync();

 private:
  Display* display_;
};

}  // namespace murmo::platform::x11
