// The local recogniser: pocketsphinx with the packaged US-English model, either
// the general language model or a JSGF grammar of a few sentences. One
// utterance at a time; transcribe() may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct ps_decoder_s;

namespace devsvc {

struct RecognizerOptions {
  // Holds the acoustic model folder "en-us", "en-us.lm.bin" and "cmudict-en-us.dict".
  std::filesystem::path model_dir;
  // Only this grammar's sentences can be recognised.
  std::optional<std::filesystem::path> grammar;
};

// The words a JSGF grammar can produce, lower-cased, each once, in order of appearance.
murmo::Result<std::vector<std::string>> grammar_words(std::string_view jsgf);

// The entries of `words` (alternative pronunciations included) from a
// pronunciation dictionary's text; fails naming the first word it lacks.
murmo::Result<std::string> dictionary_subset(std::string_view dictionary, const std::vector<std::string>& words);

class Recognizer {
 public:
  static murmo::Result<std::unique_ptr<Recognizer>> open(const RecognizerOptions& options);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  struct Transcript {
    std::string text;               // empty for silence, noise, or speech outside the grammar
    double recognizer_seconds = 0;  // time spent in the gate and the decoder
  };
  // The whole recording as one utterance; 16 kHz mono.
  Transcript transcribe(std::span<const std::int16_t> samples);

 private:
  explicit Recognizer(ps_decoder_s* decoder) : decoder_(decoder) {}
  std::mutex mutex_;
  ps_decoder_s* decoder_;
};

}  // namespace devsvc
