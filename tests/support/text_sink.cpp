/*
 * Starts an X client that records typed text into a file in a fresh temp directory: one of the
 * helper sink programs, or xterm running cat. The child writes its window id into a "wid" file;
 * the constructor polls for it, then focuses the window with xdotool, storing any failure in
 * error_ rather than throwing. received, wait_for and clear work on the output file, and the
 * destructor terminates the child and removes the directory.
 */
#include "support/text_sink.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace murmo::testing {

TextSink::TextSink(Kind kind) : kind_(kind) {
  dir_ = make_temp_dir("murmo-sink").string();
  out_path_ = dir_ + "/out";
  const std::string wid_path = dir_ + "/wid";
  if (kind_ != Kind::Xterm) {
    const std::string program =
        std::string(MURMO_TEST_BIN_DIR) + (kind_ == Kind::GtkTextView ? "/text_view_sink" : "/xlib_sink");
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), out_path_.c_str(), wid_path.c_str(), static_cast<char*>(nullptr));
      // _exit leaves the parent's buffers and atexit handlers alone; 127 marks a failed exec.
      _exit(127);
    }
  } else {
    // Raw-ish terminal first (characters reach cat at once, Return arrives as
    // a line feed, nothing is echoed), then announce the window.
    const std::string script = "stty -icanon -echo; : > '" + out_path_ + "'; printf %s \"$WINDOWID\" > '" + wid_path +
                               ".tmp' && mv '" + wid_path + ".tmp' '" + wid_path + "'; exec cat >> '" + out_path_ + "'";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("xterm", "xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c", script.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  std::string wid;
  // Up to 300 polls of 50 ms, about 15 s in all.
  for (int i = 0; i < 300 && wid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wid = read_file(wid_path);
  }
  if (wid.empty()) {
    error_ = kind_ == Kind::Xterm         ? "xterm did not start"
             : kind_ == Kind::GtkTextView ? "the text view sink did not start"
                                          : "the Xlib sink did not start";
    return;
  }
  wid_ = wid;
  const std::string focus = "xdotool windowfocus --sync " + wid;
  // --sync makes xdotool wait until the window really has the focus.
  if (std::system(focus.c_str()) != 0) error_ = "could not focus the window " + wid;
}

const char* TextSink::kind_name(Kind kind) {
  switch (kind) {
    case Kind::Xterm:
      return "xterm";
    case Kind::GtkTextView:
      return "GTK text view";
    case Kind::PlainXlib:
      return "plain Xlib window";
  }
  return "?";
}

TextSink::~TextSink() {
  // pid_ is positive only after a successful fork; waitpid reaps the child.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string TextSink::received() const {
  return read_file(out_path_);
}

std::string TextSink::wait_for(std::size_t bytes, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got = received();
  // Polls every 10 ms; at the deadline the text may still be shorter than bytes.
  while (got.size() < bytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = received();
  }
  return got;
}

void TextSink::clear() {
  // cat appends at its own offset; truncating keeps the file shared with it.
  std::ofstream(out_path_, std::ios::binary | std::ios::trunc);
}

}  // namespace murmo::testing
