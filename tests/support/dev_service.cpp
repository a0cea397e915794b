/*
 * Starts the dev service on port 0 with accounts, and optionally a grammar, written into its own
 * temporary folder, then learns its address from the listening line it prints. The sample helpers
 * build 16 kHz mono 16-bit audio: espeak-ng then sox for speech, a seeded Mersenne Twister for
 * uniform noise, and padding of speech to a length.
 */
#include "support/dev_service.h"

#include <cstring>
#include <fstream>
#include <random>

#include "base/files.h"

namespace murmo::testing {

std::string default_accounts_json() {
  return R"({"accounts":[{"id":7,"name":"Ada Lovelace","email":"ada@murmo.test","password":"correct horse",
    "oauth":["google"],"plan":{"tier":"free","credit_balance_cents":250},
    "usage":{"free_seconds_allowance":600,"free_seconds_used_this_month":100}}]})";
}

std::string jsgf_grammar(const std::vector<std::string>& sentences) {
  // E.g. {"a", "b"} gives the rule "public <sentence> = a" followed by a line "  | b;".
  std::string out = "#JSGF V1.0;\ngrammar dictation;\npublic <sentence> =";
  for (std::size_t i = 0; i < sentences.size(); ++i) out += (i ? "\n  | " : " ") + sentences[i];
  return out + ";\n";
}

DevService::DevService(const std::string& accounts_json, const std::vector<std::string>& sentences,
                       const std::vector<std::string>& options) {
  std::ofstream(dir_.file("accounts.json")) << accounts_json;
  // Port 0 leaves the choice to the service, which then prints the address it took.
  std::vector<std::string> argv = {MURMO_DEV_SERVICE, "--port", "0", "--accounts", dir_.file("accounts.json")};
  if (!sentences.empty()) {
    std::ofstream(dir_.file("sentences.jsgf")) << jsgf_grammar(sentences);
    argv.insert(argv.end(), {"--grammar", dir_.file("sentences.jsgf")});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  // The recogniser library keeps its model tables until exit; not our leaks.
  process_ = std::make_unique<ChildProcess>(argv, ChildProcess::Env{{"ASAN_OPTIONS", "detect_leaks=0"}});
  // A failed exec still has a pid; it shows instead as output ending before the listening line.
  if (process_->pid() <= 0) {
    error_ = "murmo-dev-service did not start";
    return;
  }
  const std::string prefix = "dev-service: listening on ";
  // rfind from position 0 is a prefix test; the rest of the matching line becomes the base URL.
  auto line = process_->wait_for_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  if (!line) {
    error_ = "murmo-dev-service ended before it listened";
    return;
  }
  base_url_ = line->substr(prefix.size());
}

Result<std::vector<std::int16_t>> spoken_16k(const std::string& sentence) {
  TempDir dir;
  auto spoken = run_to_end({"espeak-ng", "-w", dir.file("s.wav"), sentence});
  if (spoken.code != 0) return fail("espeak-ng: " + spoken.output);
  auto converted = run_to_end({"sox", dir.file("s.wav"), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                               "-t", "raw", dir.file("s.raw")});
  if (converted.code != 0) return fail("sox: " + converted.output);
  auto bytes = base::files::read_file(dir.file("s.raw"));
  if (!bytes || bytes->empty()) return fail("no speech samples");
  // An odd trailing byte is dropped by the division.
  std::vector<std::int16_t> samples(bytes->size() / 2);
  std::memcpy(samples.data(), bytes->data(), samples.size() * 2);
  return samples;
}

std::vector<std::int16_t> noise_16k(double seconds, int peak, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-peak, peak);
  // E.g. 0.5 s gives 8000 samples; a fraction of a sample is truncated.
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 16000));
  for (auto& s : out) s = static_cast<std::int16_t>(d(rng));
  return out;
}

std::vector<std::int16_t> padded_with_faint_noise(const std::vector<std::int16_t>& speech, double pad) {
  // Two fixed seeds make the lead and trail noise differ from each other yet repeat across runs.
  auto before = noise_16k(pad, 300, 11);
  auto after = noise_16k(pad, 300, 12);
  std::vector<std::int16_t> out = before;
  out.insert(out.end(), speech.begin(), speech.end());
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

std::vector<std::int16_t> speech_take(const std::vector<std::int16_t>& speech, double seconds) {
  auto out = padded_with_faint_noise(speech, 0.3);
  auto want = static_cast<std::size_t>(seconds * 16000);
  // E.g. 2 s of speech padded to 2.6 s, asked for 5 s, gains 2.4 s (38400 samples) of noise; a
  // take already longer is not cut.
  if (out.size() < want) {
    auto tail = noise_16k(static_cast<double>(want - out.size()) / 16000, 300, 21);
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

}  // namespace murmo::testing
