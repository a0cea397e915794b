// The whole program on loopback: chord press to the recorder's "recording"
// state against the 750 ms chord-to-capture budget, and the stop press to the
// text typed for 10 s and 60 s of speech against encoding the same audio alone,
// with the local recogniser's own time reported apart. Runs under scripts/test-env.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/mp3.h"
#include "support/dictation_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kChordBudgetMs = 750;
const std::vector<std::string> kSentences = {
    "please send the report to the team by friday",
    "the weather is cold and windy this morning",
    "remind me to call my sister after lunch",
    "open the window before the meeting starts",
};

// Sentences one after another until `seconds` of speech.
std::vector<std::int16_t> speech_of(double seconds) {
  // Sentences are appended in turn until enough 16 kHz samples exist, then cut to the exact count,
  // so 10 s gives 160000 samples. A synthesis failure returns empty, and main treats that as an
  // error.
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; out.size() < static_cast<std::size_t>(seconds * 16000); ++i) {
    auto s = murmo::testing::spoken_16k(kSentences[i % kSentences.size()]);
    if (!s) return {};
    out.insert(out.end(), s->begin(), s->end());
  }
  out.resize(static_cast<std::size_t>(seconds * 16000));
  return out;
}

// The recogniser's time of the last upload, from the service's report.
double recognizer_ms(murmo::testing::DevService& service) {
  // The wait for the service's report line lasts up to 30 s.
  auto line = service.process().wait_for_line(
      [](const std::string& l) { return l.rfind("dev-service: transcribed ", 0) == 0; }, std::chrono::seconds(30));
  if (!line) return -1;
  auto in = line->find(" in ");
  // The number after " in " is read as seconds, so " in 1.25" gives 1250 ms. A missing line or
  // missing " in " gives -1.
  return in == std::string::npos ? -1 : std::stod(line->substr(in + 4)) * 1000;
}

}  // namespace

int main() {
  murmo::testing::DictationRig rig("dictation-bench", {});
  if (!rig.start_error().empty()) {
    std::fprintf(stderr, "dictation bench: %s\n", rig.start_error().c_str());
    return 1;
  }
  // A program that cannot dictate here is reported as skipped with status 0; the other setup
  // failures return 1.
  if (auto s = rig.start_program(); !s) {
    std::printf("dictation bench: skipped, the program cannot dictate here: %s\n", s.error().message().c_str());
    return 0;
  }
  if (auto s = rig.sign_in_through_page(murmo::testing::kDevEmail, murmo::testing::kDevPassword); !s) {
    std::fprintf(stderr, "dictation bench: %s\n", s.error().message().c_str());
    return 1;
  }
  murmo::testing::TextSink sink;
  if (!sink.start_error().empty()) {
    std::fprintf(stderr, "dictation bench: %s\n", sink.start_error().c_str());
    return 1;
  }

  fmt::print("dictation: the program against the local service on loopback (general model)\n");
  std::vector<double> press_ms;
  for (double seconds : {10.0, 60.0}) {
    auto speech = speech_of(seconds);
    if (speech.empty()) {
      std::fprintf(stderr, "dictation bench: espeak-ng gave no speech\n");
      return 1;
    }
    auto t0 = Clock::now();
    // The same speech is encoded alone as the reference for the ratios; the segments themselves
    // are not used.
    auto segments = murmo::audio::encode_mp3_segments(speech);
    double encode = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!segments) return 1;

    // Cleared so the character count covers this take only.
    sink.clear();
    auto take = rig.dictate(speech, sink, {});
    if (!take) {
      std::fprintf(stderr, "dictation bench: %s\n", take.error().message().c_str());
      return 1;
    }
    double recognizer = recognizer_ms(rig.service());
    press_ms.push_back(take->press_to_recording_ms);
    fmt::print("  {:2.0f} s of speech: stop press -> text typed  {:8.1f} ms  ({:.2f} x encode alone, {:.1f} ms)\n",
               seconds, take->stop_to_idle_ms, take->stop_to_idle_ms / encode, encode);
    fmt::print("                    of which the recogniser   {:8.1f} ms; the rest {:8.1f} ms ({:.2f} x encode)\n",
               recognizer, take->stop_to_idle_ms - recognizer, (take->stop_to_idle_ms - recognizer) / encode);
    fmt::print("                    {} characters typed\n", sink.received().size());
  }
  // Press latencies are printed after both takes, one line for each.
  for (double ms : press_ms) {
    fmt::print("  chord press -> recording: {:8.1f} ms  ({:.2f} x the {:.0f} ms budget)\n", ms, ms / kChordBudgetMs,
               kChordBudgetMs);
  }
  // Quits through the tray menu and waits for the program to exit.
  rig.click_tray_menu("Quit");
  rig.program().wait();
  return 0;
}
