// Typing rate of the XTest keyboard into a real X client (xterm running cat),
// for plain ASCII and for a mixed text mostly off the keymap, against
// xdotool typing the same text in the same session; then a stress run: the
// mixed text and 400 distinct CJK typed into xterm and a GTK text view, on
// the machine as it is and with every core kept busy, counting the runs that
// arrive exact. Run by `make bench`.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/linux/x11_keyboard.h"
#include "recorder/pipeline.h"
#include "support/sample_texts.h"
#include "support/text_sink.h"

namespace {

using Clock = std::chrono::steady_clock;
using murmo::testing::TextSink;

struct Run {
  double seconds = 0;
  bool intact = false;
};

Run type_ours(TextSink& sink, const std::string& text) {
  sink.clear();
  auto start = Clock::now();
  auto keyboard = murmo::platform::open_x11_keyboard();
  if (!keyboard) {
    std::fprintf(stderr, "keyboard: %s\n", keyboard.error().chain().c_str());
    std::exit(1);
  }
  auto typed = (*keyboard)->type_text(text);
  if (!typed) {
    std::fprintf(stderr, "typing: %s\n", typed.error().chain().c_str());
    return {std::chrono::duration<double>(Clock::now() - start).count(), false};
  }
  std::string got = sink.wait_for(text.size(), std::chrono::seconds(20));
  return {std::chrono::duration<double>(Clock::now() - start).count(), got == text};
}

Run type_xdotool(TextSink& sink, const std::string& text, const std::string& file) {
  sink.clear();
  std::ofstream(file, std::ios::binary) << text;
  auto start = Clock::now();
  std::string cmd = "xdotool type --delay 0 --file '" + file + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "xdotool failed\n");
  std::string got = sink.wait_for(text.size(), std::chrono::seconds(5));
  return {std::chrono::duration<double>(Clock::now() - start).count(), got == text};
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

std::string distinct_cjk(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) murmo::utf8::append(out, static_cast<char32_t>(0x4E00 + i));
  return out;
}

void stress(TextSink::Kind kind, const char* kind_name) {
  TextSink sink(kind);
  if (!sink.start_error().empty()) {
    std::fprintf(stderr, "input bench: %s\n", sink.start_error().c_str());
    return;
  }
  struct Text {
    const char* name;
    std::string text;
  };
  const Text texts[] = {{"300 mixed", murmo::testing::mixed_text()}, {"400 distinct CJK", distinct_cjk(400)}};
  constexpr int kRuns = 20;
  for (bool loaded : {false, true}) {
    for (const auto& t : texts) {
      std::unique_ptr<Burners> burners;
      if (loaded) burners = std::make_unique<Burners>();
      int exact = 0;
      double seconds = 0;
      for (int i = 0; i < kRuns; ++i) {
        Run r = type_ours(sink, t.text);
        exact += r.intact;
        seconds += r.seconds;
      }
      const double load = load_average();
      std::printf("stress, %s, %s, %s: %d/%d exact, %.0f ms per run, load average %.1f\n", kind_name, t.name,
                  loaded ? "every core busy" : "machine as it is", exact, kRuns, seconds * 1000 / kRuns, load);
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
  {
    TextSink sink;
    if (!sink.start_error().empty()) {
      std::fprintf(stderr, "input bench: %s\n", sink.start_error().c_str());
      return 1;
    }
    const std::string file = "/tmp/murmo-input-bench.txt";
    struct Text {
      const char* name;
      std::string text;
    };
    const Text texts[] = {{"1,000 ASCII characters", murmo::testing::ascii_text(1000)},
                          {"300 mixed characters", murmo::testing::mixed_text()}};
    constexpr int kRuns = 5;
    for (const auto& t : texts) {
      const double chars = static_cast<double>(murmo::recorder::count_chars(t.text));
      double ours = 0, reference = 0;
      int ours_intact = 0, reference_intact = 0;
      for (int i = 0; i < kRuns; ++i) {
        Run a = type_ours(sink, t.text);
        Run b = type_xdotool(sink, t.text, file);
        ours += a.seconds, reference += b.seconds;
        ours_intact += a.intact, reference_intact += b.intact;
      }
      ours /= kRuns, reference /= kRuns;
      std::printf(
          "%s: %.0f chars/s (%.1f ms per text, %d/%d intact); xdotool --delay 0: %.0f chars/s "
          "(%d/%d intact); rate ratio ours/xdotool %.2f; load average %.1f\n",
          t.name, chars / ours, ours * 1000, ours_intact, kRuns, chars / reference, reference_intact, kRuns,
          reference / ours, load_average());
    }
    std::remove(file.c_str());
  }
  stress(TextSink::Kind::Xterm, "xterm");
  stress(TextSink::Kind::GtkTextView, "GTK text view");
  return 0;
}
