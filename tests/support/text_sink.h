// A real X client that records what is typed into it, with the keyboard focus
// on its window: xterm in UTF-8 mode running cat into a file, a GTK text
// view (tests/support/bin/text_view_sink) or a window of plain Xlib
// (tests/support/bin/xlib_sink). Desktop tests and benchmarks only
// (needs the session of scripts/test-env).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace murmo::testing {

class TextSink {
 public:
  enum class Kind { Xterm, GtkTextView, PlainXlib };
  static const char* kind_name(Kind kind);
  explicit TextSink(Kind kind = Kind::Xterm);
  ~TextSink();
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Empty when the sink is up and focused, otherwise what went wrong.
  const std::string& start_error() const { return error_; }

  // Waits until at least `bytes` bytes arrived (or `limit` passed) and gives
  // everything received so far.
  std::string wait_for(std::size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  std::string received() const;
  // Forgets what was received so far.
  void clear();
  // The process that reads the keys (to stop and continue it).
  pid_t pid() const { return pid_; }
  Kind kind() const { return kind_; }
  // The window's X id (decimal), as xdotool names windows.
  const std::string& window() const { return wid_; }

 private:
  Kind kind_;
  std::string dir_;
  std::string out_path_;
  std::string wid_;
  pid_t pid_ = -1;
  std::string error_;
};

// Every kind, for the tests that type into each.
inline constexpr TextSink::Kind kEveryTextSink[] = {TextSink::Kind::Xterm, TextSink::Kind::GtkTextView,
                                                    TextSink::Kind::PlainXlib};

}  // namespace murmo::testing
