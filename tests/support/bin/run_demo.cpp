// The headless `make run`: inside scripts/test-env, the program signs in to the
// local service through its page, a spoken sentence plays through the virtual
// microphone between two chord presses, and what was typed, the tray states
// and the screenshots are reported. Exits 1 when the typed text is not the sentence.
//
//   run_demo --accounts FILE --email E --password P --shots DIR
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base/files.h"
#include "support/dictation_rig.h"

using namespace murmo;

namespace {

// The rig receives all three sentences, but only the first is spoken and then compared with what
// was typed.
const std::vector<std::string> kSentences = {
    "please send the report to the team by friday",
    "the weather is cold and windy this morning",
    "remind me to call my sister after lunch",
};

// Prints the reason to standard error with the "run:" prefix and returns 1, so that main can
// return the result directly as its exit code.
int failed(const std::string& why) {
  std::fprintf(stderr, "run: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  // Options are read in pairs. A trailing flag without a value is ignored, and a repeated flag
  // keeps its last value: "--email a --email b" gives b.
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* k : {"--accounts", "--email", "--password", "--shots"}) {
    if (!opt.contains(k)) return failed(std::string("missing ") + k);
  }
  auto accounts = base::files::read_file(opt["--accounts"]);
  if (!accounts) return failed("cannot read " + opt["--accounts"]);
  // Made absolute so that the screenshot paths handed to the rig and printed at the end are full
  // paths.
  const std::filesystem::path shots = std::filesystem::absolute(opt["--shots"]);
  std::filesystem::create_directories(shots);
  const std::string sentence = kSentences[0];

  testing::DictationRig rig("run", kSentences, *accounts);
  // The rig reports a failed start through start_error(); an empty string means it started.
  if (!rig.start_error().empty()) return failed(rig.start_error());
  std::printf("run: local service at %s\n", rig.service().base_url().c_str());
  if (auto s = rig.start_program(); !s) return failed(s.error().message());
  if (auto s = rig.sign_in_through_page(opt["--email"], opt["--password"]); !s) return failed(s.error().message());
  std::printf("run: signed in as %s through the main window\n", opt["--email"].c_str());
  // A failed main-window screenshot does not stop the run; its error is printed with the other
  // screenshots.
  auto main_shot = rig.screenshot_main(shots / "main.png");

  testing::TextSink sink;
  if (!sink.start_error().empty()) return failed(sink.start_error());
  auto speech = testing::spoken_16k(sentence);
  if (!speech) return failed(speech.error().message());
  auto samples = testing::padded_with_faint_noise(*speech, 0.3);
  // 6 * 16000 + 8000 = 104000 samples, or 6.5 s at 16 kHz. Shorter speech is padded with silence
  // up to that length, and longer speech is left as it is.
  samples.resize(std::max<std::size_t>(samples.size(), 6 * 16000 + 8000), 0);  // a recording needs 5 s
  std::printf("run: speaking \"%s\" into the microphone between two presses of Ctrl+Shift+Semicolon\n",
              sentence.c_str());
  auto take = rig.dictate(samples, sink, shots);
  if (!take) return failed(take.error().message());

  // The sentence's length is passed, 44 bytes for the first sentence.
  std::string typed = sink.wait_for(sentence.size());
  std::printf("run: typed into the text field: \"%s\"\n", typed.c_str());
  std::printf("run: clipboard: \"%s\"\n", testing::clipboard_text().c_str());
  std::string states;
  // Tooltips are joined with arrows, as in "A → B → C", with no arrow before the first.
  for (const auto& t : take->tooltips) states += (states.empty() ? "" : " → ") + t;
  std::printf("run: tray: %s\n", states.c_str());
  auto reviewed = rig.review_text(sink);
  std::printf("run: the review window shows: %s\n",
              reviewed ? ("\"" + *reviewed + "\"").c_str() : reviewed.error().message().c_str());
  std::printf(
      "run: screenshots: %s %s %s\n",
      main_shot ? (shots / "main.png").c_str() : ("(main window: " + main_shot.error().message() + ")").c_str(),
      take->popover_png.empty() ? ("(popover: " + take->popover_missing + ")").c_str() : take->popover_png.c_str(),
      take->review_png.empty() ? ("(review: " + take->review_missing + ")").c_str() : take->review_png.c_str());
  for (const auto& lost : take->focus_lost) std::printf("run: the text field lost the focus %s\n", lost.c_str());
  rig.click_tray_menu("Quit");
  int code = rig.program().wait();
  std::printf("run: the program quit from the tray with exit code %d\n", code);
  // Only the typed text sets the exit status. Screenshot, review and focus problems are printed
  // and nothing more.
  if (typed != sentence) return failed("the typed text is not the sentence");
  return 0;
}
