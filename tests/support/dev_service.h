// The local stand-in service (murmo-dev-service) started for a test on a free
// port, with accounts and an optional grammar of its own, and the speech that
// tests feed it: espeak-ng sentences, faint noise, silence. Test threads only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace murmo::testing {

// One account that signs in with a password and the browser sign-in ("google").
std::string default_accounts_json();
inline constexpr const char* kDevEmail = "ada@murmo.test";
inline constexpr const char* kDevPassword = "correct horse";

// A JSGF grammar whose one public rule is any of `sentences`.
std::string jsgf_grammar(const std::vector<std::string>& sentences);

class DevService {
 public:
  // Empty `sentences`: the general language model. `options` go to the
  // service's command line as they are ("--state", file).
  explicit DevService(const std::string& accounts_json = default_accounts_json(),
                      const std::vector<std::string>& sentences = {}, const std::vector<std::string>& options = {});

  // Empty when the service is listening, otherwise what went wrong.
  const std::string& start_error() const { return error_; }
  // "http://127.0.0.1:<port>"
  const std::string& base_url() const { return base_url_; }
  ChildProcess& process() { return *process_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string base_url_;
  std::string error_;
};

// `sentence` spoken by espeak-ng, as 16 kHz mono samples.
Result<std::vector<std::int16_t>> spoken_16k(const std::string& sentence);
// Uniform noise of this peak amplitude (out of 32767), deterministic.
std::vector<std::int16_t> noise_16k(double seconds, int peak, unsigned seed = 1);
// `speech` with `pad` seconds of faint noise before and after.
std::vector<std::int16_t> padded_with_faint_noise(const std::vector<std::int16_t>& speech, double pad = 0.3);
// A take of at least `seconds`: the speech after 0.3 s of faint noise, then
// faint noise up to the length (a recording under 5 s is refused).
std::vector<std::int16_t> speech_take(const std::vector<std::int16_t>& speech, double seconds);

}  // namespace murmo::testing
