/*
 * Finds the PulseAudio sink named mic_feed in pactl's short listing and mutes every sink input
 * playing into it, remembering their indexes so the destructor unmutes exactly those. play()
 * writes the samples to a WAV file in a temporary directory and plays it into mic_feed with
 * paplay. A nonzero exit returns paplay's output as the error. When no mic_feed exists, the
 * constructor only records start_error.
 */
#include "support/microphone.h"

#include <fstream>
#include <sstream>

#include "support/command_output.h"
#include "support/temp_dir.h"

namespace murmo::testing {

namespace {

// Builds a 44-byte header for 16-bit PCM, mono, 16000 Hz, 32000 bytes a second and 2-byte frames,
// with the RIFF size set to 36 plus the data size. One second (16000 samples) gives 32000 data
// bytes and a RIFF size of 32036.
std::string wav_bytes(const std::vector<std::int16_t>& samples) {
  auto u32 = [](std::string& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [](std::string& o, std::uint16_t v) {
    o += static_cast<char>(v & 0xff);
    o += static_cast<char>(v >> 8);
  };
  std::string o = "RIFF";
  auto data = static_cast<std::uint32_t>(samples.size() * 2);
  u32(o, 36 + data);
  o += "WAVEfmt ";
  u32(o, 16);
  u16(o, 1);
  u16(o, 1);
  u32(o, 16000);
  u32(o, 32000);
  u16(o, 2);
  u16(o, 16);
  o += "data";
  u32(o, data);
  o.append(reinterpret_cast<const char*>(samples.data()), data);
  return o;
}

}  // namespace

Microphone::Microphone() {
  auto sinks = run_shell("pactl list short sinks").output;
  std::string feed;
  std::istringstream lines(sinks);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string idx, name;
    // The first column is the index and the second is the name; the index is kept because sink
    // inputs list their sink by index.
    f >> idx >> name;
    if (name == "mic_feed") feed = idx;
  }
  if (feed.empty()) {
    error_ = "no mic_feed sink: run under scripts/test-env";
    return;
  }
  std::istringstream inputs(run_shell("pactl list short sink-inputs").output);
  for (std::string line; std::getline(inputs, line);) {
    std::istringstream f(line);
    std::string idx, sink;
    f >> idx >> sink;
    // Only inputs whose mute succeeded are recorded, so the destructor unmutes no others.
    if (sink == feed && run_shell("pactl set-sink-input-mute " + idx + " 1").code == 0) muted_.push_back(idx);
  }
}

Microphone::~Microphone() {
  for (const auto& idx : muted_) run_shell("pactl set-sink-input-mute " + idx + " 0");
}

Result<void> Microphone::play(const std::vector<std::int16_t>& samples) {
  TempDir dir;
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before paplay reads it.
  std::ofstream(dir.file("take.wav"), std::ios::binary) << wav_bytes(samples);
  auto played = run_shell("paplay --device=mic_feed " + shell_quoted(dir.file("take.wav")));
  if (played.code != 0) return fail("paplay: " + played.output);
  return {};
}

}  // namespace murmo::testing
