/*
 * Builds a pocketsphinx decoder from a model folder and runs whole recordings through it. With a
 * grammar, open() reads the JSGF text, collects its words, and copies their entries from the full
 * pronunciation dictionary into a temporary file. It then passes the grammar, that small
 * dictionary and wide beams to the decoder. Without a grammar it uses the general language model
 * and the full dictionary. transcribe() skips recordings with less voiced time than
 * kMinVoicedSeconds, then feeds the samples under a mutex, because one decoder serves every
 * thread.
 */
#include "recognizer.h"

#include <pocketsphinx.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/files.h"
#include "voice_gate.h"

namespace devsvc {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A scratch file that pocketsphinx reads once, removed with this object.
struct ScratchFile {
  std::string path;
  // In open() this runs when the function returns, after ps_init has already finished with the
  // file.
  ~ScratchFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

murmo::Result<void> write_scratch(ScratchFile& file, std::string_view text) {
  // mkstemp creates the file exclusively and rewrites the trailing XXXXXX in place, so it needs
  // the writable buffer of tmpl.
  std::string tmpl = (std::filesystem::temp_directory_path() / "murmo-dev-dict-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return murmo::fail("create dictionary file");
  // The path is recorded before the write, so the file is still removed if the write fails.
  file.path = tmpl;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) return murmo::fail("write dictionary file");
  return {};
}

}  // namespace

murmo::Result<std::vector<std::string>> grammar_words(std::string_view jsgf) {
  std::string text(jsgf);
  // Comments, then everything that is not a word of a rule body: the header,
  // rule names, tags, weights and the operators.
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  // Block comments are removed first, so a "//" inside one cannot cut it short. This pass then
  // drops line comments up to their newline.
  text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
  std::vector<std::string> words;
  std::set<std::string> seen;
  bool any_rule = false;
  std::size_t pos = 0;
  while (true) {
    // Each rule body runs from an '=' to the next ';'; text before the first '=', such as the
    // header, is never scanned. Example: "public <s> = open the ( door | window );" yields open,
    // the, door, window.
    std::size_t eq = text.find('=', pos);
    if (eq == std::string::npos) break;
    std::size_t end = text.find(';', eq);
    if (end == std::string::npos) return murmo::fail("grammar: a rule does not end with ';'");
    any_rule = true;
    std::string body = text.substr(eq + 1, end - eq - 1);
    // Removes rule references in angle brackets, tags in braces and weights between slashes.
    body = std::regex_replace(body, std::regex(R"(<[^>]*>|\{[^}]*\}|/[^/]*/)"), " ");
    for (char& c : body) {
      if (std::string_view("|()[]*+").find(c) != std::string_view::npos) c = ' ';
    }
    std::istringstream in(body);
    for (std::string w; in >> w;) {
      w = lower(w);
      // The set drops repeats while the vector keeps the order of first appearance.
      if (seen.insert(w).second) words.push_back(w);
    }
    pos = end + 1;
  }
  // Fails both when there is no '=' at all and when the rule bodies hold only references, tags or
  // operators.
  if (!any_rule || words.empty()) return murmo::fail("grammar: no rule with words");
  return words;
}

murmo::Result<std::string> dictionary_subset(std::string_view dictionary, const std::vector<std::string>& words) {
  std::set<std::string> wanted(words.begin(), words.end());
  std::set<std::string> found;
  std::string out;
  std::istringstream in{std::string(dictionary)};
  for (std::string line; std::getline(in, line);) {
    std::size_t sp = line.find_first_of(" \t");
    // Lines with no space or tab separator cannot be entries and are skipped.
    if (sp == std::string::npos) continue;
    std::string head = line.substr(0, sp);
    // "read(2)" gives "read". A head with no '(' gets npos, so the whole head is kept.
    std::string base = head.substr(0, head.find('('));  // "word(2)" is a second pronunciation
    if (wanted.contains(base)) {
      found.insert(base);
      out += line + "\n";
    }
  }
  // Checked in the grammar's word order, so the error names the first missing word of the grammar.
  for (const auto& w : words) {
    if (!found.contains(w)) return murmo::fail("grammar word not in the pronunciation dictionary: " + w);
  }
  return out;
}

murmo::Result<std::unique_ptr<Recognizer>> Recognizer::open(const RecognizerOptions& options) {
  const std::string hmm = (options.model_dir / "en-us").string();
  const std::string full_dict = (options.model_dir / "cmudict-en-us.dict").string();
  if (!std::filesystem::is_directory(hmm)) return murmo::fail("acoustic model not found: " + hmm);

  // Routing the log to /dev/null keeps pocketsphinx's output off the service's streams.
  std::vector<std::string> args = {"-hmm", hmm, "-logfn", "/dev/null"};
  ScratchFile small_dict;
  if (options.grammar) {
    auto jsgf = murmo::base::files::read_file(*options.grammar);
    if (!jsgf) return murmo::fail("read grammar " + options.grammar->string());
    auto words = grammar_words(*jsgf);
    if (!words) return std::unexpected(words.error());
    auto dict_text = murmo::base::files::read_file(full_dict);
    if (!dict_text) return murmo::fail("read dictionary " + full_dict);
    auto subset = dictionary_subset(*dict_text, *words);
    if (!subset) return std::unexpected(subset.error());
    if (auto w = write_scratch(small_dict, *subset); !w) return std::unexpected(w.error());
    // A handful of sentences: beams wide enough that a padded or slow
    // utterance still reaches the grammar's end costs next to nothing.
    args.insert(args.end(), {"-jsgf", options.grammar->string(), "-dict", small_dict.path, "-beam", "1e-120", "-wbeam",
                             "1e-100", "-pbeam", "1e-120", "-lpbeam", "1e-100", "-lponlybeam", "1e-100"});
  } else {
    args.insert(args.end(), {"-lm", (options.model_dir / "en-us.lm.bin").string(), "-dict", full_dict});
  }

  std::vector<char*> argv;
  // The char pointers point into `args`, which must outlive the parse call below.
  for (auto& a : args) argv.push_back(a.data());
  cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
  if (config == nullptr) return murmo::fail("recogniser: bad configuration");
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);
  if (decoder == nullptr) return murmo::fail("recogniser: the model or grammar did not load");
  return std::unique_ptr<Recognizer>(new Recognizer(decoder));
}

Recognizer::~Recognizer() {
  ps_free(decoder_);
}

Recognizer::Transcript Recognizer::transcribe(std::span<const std::int16_t> samples) {
  auto started = std::chrono::steady_clock::now();
  Transcript out;
  auto finish = [&] {
    out.recognizer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
  };
  // Short or silent recordings return empty text without taking the decoder lock; the time spent
  // is still reported.
  if (voiced_seconds(samples) < kMinVoicedSeconds) return finish();

  std::lock_guard lock(mutex_);
  // If the utterance cannot start, the reply gets empty text, not an error.
  if (ps_start_utt(decoder_) < 0) return finish();
  constexpr std::size_t kBlock = 4096;
  // Fed in blocks of 4096 samples with the last block shorter: 10000 samples go in as 4096, 4096
  // and 1808.
  for (std::size_t i = 0; i < samples.size(); i += kBlock) {
    std::size_t n = std::min(kBlock, samples.size() - i);
    ps_process_raw(decoder_, samples.data() + i, n, FALSE, FALSE);
  }
  ps_end_utt(decoder_);
  int32 score = 0;
  // A null hypothesis leaves the text empty.
  const char* hyp = ps_get_hyp(decoder_, &score);
  if (hyp != nullptr) out.text = hyp;
  return finish();
}

}  // namespace devsvc
