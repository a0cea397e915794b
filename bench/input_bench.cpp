// Typing rate of the XTest keyboard into a real X client (xterm running cat),
// for plain ASCII and for a mixed text mostly off the keymap, against
// xdotool typing the same text in the same session. Run by `make bench`.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/x11_keyboard.h"
#include "recorder/pipeline.h"
#include "support/sample_texts.h"
#include "support/text_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  bool intact = false;
};

Run type_ours(murmo::testing::TextSink& sink, const std::string& text) {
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
    std::exit(1);
  }
  std::string got = sink.wait_for(text.size(), std::chrono::seconds(20));
  return {std::chrono::duration<double>(Clock::now() - start).count(), got == text};
}

Run type_xdotool(murmo::testing::TextSink& sink, const std::string& text, const std::string& file) {
  sink.clear();
  std::ofstream(file, std::ios::binary) << text;
  auto start = Clock::now();
  std::string cmd = "xdotool type --delay 0 --file '" + file + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "xdotool failed\n");
  std::string got = sink.wait_for(text.size(), std::chrono::seconds(5));
  return {std::chrono::duration<double>(Clock::now() - start).count(), got == text};
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "input bench: needs an X display (run it through scripts/test-env)\n");
    return 1;
  }
  murmo::testing::TextSink sink;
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
    std::printf("%s: %.0f chars/s (%.1f ms per text, %d/%d intact); xdotool --delay 0: %.0f chars/s "
                "(%d/%d intact); rate ratio ours/xdotool %.2f\n",
                t.name, chars / ours, ours * 1000, ours_intact, kRuns, chars / reference, reference_intact, kRuns,
                reference / ours);
  }
  std::remove(file.c_str());
  return 0;
}
