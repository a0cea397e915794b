// A stress run of the XTest keyboard: the 300-character mixed text, 400 and
// 700 distinct CJK and 1,000 ASCII characters, and the mixed text with keys held
// down past the server's repeat delay, typed into xterm, a GTK text view and a plain Xlib window, on the machine as it
// is and with every core kept busy, 20 runs each: runs that arrive exact, time per run until the text has arrived and
// until the typer returned, and the ratio against a reference measured in the same run. Run by `make bench`.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_keyboard.h"
#include "recorder/pipeline.h"
#include "support/command_output.h"
#include "support/keyboard_state.h"
#include "support/sample_texts.h"
#include "support/temp_dir.h"
#include "support/text_sink.h"

namespace {

using Clock = std::chrono::steady_clock;
using murmo::testing::TextSink;

struct Run {
  double seconds = 0;   // until the whole text had arrived
  double returned = 0;  // until the typer returned
  bool intact = false;
};

// After a run whose text had not all arrived in time: returns once it has,
// seen by a mark typed after it, so that the rest of it does not fall into
// the next run.
void drain(TextSink& sink) {
  const std::string mark = "[drained]";
  auto keyboard = murmo::platform::open_x11_keyboard();
  if (!keyboard || !(*keyboard)->type_text(mark)) return;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  for (std::string got = sink.received(); !got.ends_with(mark) && Clock::now() < deadline;) {
    got = sink.wait_for(got.size() + 1, std::chrono::seconds(1));
  }
}

// Whether `got` is `text`; else says whether it was late or wrong, and drains
// the sink.
bool check(TextSink& sink, const std::string& got, const std::string& text) {
  if (got == text) return true;
  const auto at = std::mismatch(got.begin(), got.end(), text.begin(), text.end()).first - got.begin();
  std::fprintf(
      stderr, "typing: %zu of %zu bytes arrived in time, %s\n", got.size(), text.size(),
      static_cast<std::size_t>(at) == got.size() ? "all of them right" : fmt::format("wrong from byte {}", at).c_str());
  drain(sink);
  return false;
}

// With `after_press`, the typer runs it between a key's press and release.
Run type_ours(TextSink& sink, const std::string& text, std::function<void()> after_press = {}) {
  sink.clear();
  auto start = Clock::now();
  auto keyboard = after_press ? murmo::platform::open_x11_keyboard_holding_keys(std::move(after_press))
                              : murmo::platform::open_x11_keyboard();
  if (!keyboard) {
    std::fprintf(stderr, "keyboard: %s\n", keyboard.error().chain().c_str());
    std::exit(1);
  }
  auto typed = (*keyboard)->type_text(text);
  const double returned = std::chrono::duration<double>(Clock::now() - start).count();
  if (!typed) {
    std::fprintf(stderr, "typing: %s\n", typed.error().chain().c_str());
    drain(sink);
    return {returned, returned, false};
  }
  const std::string got = sink.wait_for(text.size(), std::chrono::seconds(20));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, returned, check(sink, got, text)};
}

Run type_xdotool(TextSink& sink, const std::string& text, const std::string& file) {
  sink.clear();
  std::ofstream(file, std::ios::binary) << text;
  auto start = Clock::now();
  const std::string cmd = "xdotool type --delay 0 --file " + murmo::testing::shell_quoted(file);
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "xdotool failed\n");
  const double returned = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string got = sink.wait_for(text.size(), std::chrono::seconds(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, returned, check(sink, got, text)};
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Keeps every core busy until it goes out of scope (at most two minutes).
class Burners {
 public:
  Burners() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto limit = Clock::now() + std::chrono::minutes(2);
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this, limit] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed) && Clock::now() < limit) spin = spin + 1;
      });
    }
  }
  ~Burners() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

using murmo::testing::distinct_cjk;

struct Timing {
  int exact = 0;
  int runs = 0;
  double median = 0;  // until arrived
  double max = 0;
  double returned = 0;  // median until the typer returned
};

template <typename Type>
Timing measure(int runs, Type type) {
  Timing t;
  std::vector<double> seconds;
  std::vector<double> returned;
  for (int i = 0; i < runs; ++i) {
    Run r = type();
    t.exact += r.intact;
    seconds.push_back(r.seconds);
    returned.push_back(r.returned);
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(returned.begin(), returned.end());
  t.returned = returned[returned.size() / 2];
  t.runs = runs;
  t.median = seconds[seconds.size() / 2];
  t.max = seconds.back();
  return t;
}

// Per case and load: runs exact, time per run, and the ratio against the
// on-map fast path for a text of the same length (for the ASCII case, which
// is that path, against xdotool typing it), measured right before.
void stress(TextSink::Kind kind, const char* kind_name) {
  TextSink sink(kind);
  if (!sink.start_error().empty()) {
    std::fprintf(stderr, "input bench: %s\n", sink.start_error().c_str());
    return;
  }
  struct Text {
    const char* name;
    std::string text;
    bool held = false;  // every 100th key is held down past the repeat delay
  };
  const Text texts[] = {{"300 mixed", murmo::testing::mixed_text()},
                        {"400 distinct CJK", distinct_cjk(400)},
                        {"700 distinct CJK, remapped once", distinct_cjk(700)},
                        {"1,000 ASCII", murmo::testing::ascii_text(1000)},
                        {"300 mixed, every 100th key held past the repeat delay", murmo::testing::mixed_text(), true}};
  const auto hold = std::chrono::milliseconds(murmo::testing::keyboard_snapshot().repeat_delay_ms + 200);
  const murmo::testing::TempDir dir("murmo-input-bench");
  const std::string file = dir.file("text.txt");
  constexpr int kRuns = 20;
  constexpr int kReferenceRuns = 5;
  for (bool loaded : {false, true}) {
    for (const auto& t : texts) {
      std::unique_ptr<Burners> burners;
      if (loaded) burners = std::make_unique<Burners>();
      const std::size_t chars = murmo::recorder::count_chars(t.text);
      const bool ascii = chars == t.text.size();
      const std::string same_length = murmo::testing::ascii_text(chars);
      const Timing reference = measure(
          kReferenceRuns, [&] { return ascii ? type_xdotool(sink, same_length, file) : type_ours(sink, same_length); });
      const Timing ours = measure(kRuns, [&] {
        if (!t.held) return type_ours(sink, t.text);
        int presses = 0;
        return type_ours(sink, t.text, [&] {
          if (++presses % 100 == 0) std::this_thread::sleep_for(hold);
        });
      });
      const double load = load_average();
      std::printf(
          "stress, %s, %s, %s: %d/%d exact, median %.0f ms, max %.0f ms until arrived, median %.0f ms until the "
          "typer returned; %s: median %.0f ms (%d/%d exact); ratio %.2f; load average %.1f\n",
          kind_name, t.name, loaded ? "every core busy" : "machine as it is", ours.exact, ours.runs, ours.median * 1000,
          ours.max * 1000, ours.returned * 1000, ascii ? "xdotool --delay 0, same text" : "on-map ASCII, same length",
          reference.median * 1000, reference.exact, reference.runs, ours.median / reference.median, load);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "input bench: needs an X display (run it through scripts/test-env)\n");
    return 1;
  }
  stress(TextSink::Kind::Xterm, "xterm");
  stress(TextSink::Kind::GtkTextView, "GTK text view");
  stress(TextSink::Kind::PlainXlib, "plain Xlib window");
  return 0;
}
