/*
 * Decodes MP3 bytes held in memory through mpg123's feed interface, then converts them to what the
 * recogniser takes. The whole upload is fed to the decoder on the first call. Decoded float frames
 * are averaged across channels into one mono buffer, which is resampled to kRecognizerRate and
 * scaled to 16-bit. The library is initialised once per process, but each call creates and closes
 * its own handle, so concurrent calls share no decoder state.
 */
#include "mp3_decode.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "base/owned.h"

namespace devsvc {

namespace {

// Closes the feed before deleting the handle. The Owned wrapper calls this when the handle leaves
// scope, so every early failure return releases it.
void close_handle(mpg123_handle* h) {
  mpg123_close(h);
  mpg123_delete(h);
}
using Handle = murmo::base::Owned<mpg123_handle, close_handle>;

// Mono at the file's own rate to mono at 16 kHz, by linear interpolation:
// the program sends 16 kHz already, other rates only come from hand-made files.
std::vector<std::int16_t> to_recognizer_rate(const std::vector<float>& mono, int rate) {
  std::vector<std::int16_t> out;
  if (mono.empty()) return out;
  double step = static_cast<double>(rate) / kRecognizerRate;
  // Number of output samples whose source position stays within the input. At 32000 Hz, 5 samples
  // give step 2 and n = floor(4/2)+1 = 3, at positions 0, 2 and 4. At 8000 Hz, step 0.5 gives
  // floor(4/0.5)+1 = 9.
  auto n = static_cast<std::size_t>(std::floor(static_cast<double>(mono.size() - 1) / step)) + 1;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double pos = static_cast<double>(i) * step;
    auto k = static_cast<std::size_t>(pos);
    double frac = pos - static_cast<double>(k);
    float a = mono[k];
    // The last position can land exactly on the final sample, which has no right neighbour;
    // reusing `a` makes frac irrelevant there.
    float b = k + 1 < mono.size() ? mono[k + 1] : a;
    // Float samples are scaled to the 16-bit range and clamped, so a value beyond ±1 saturates
    // instead of wrapping.
    double v = (a + (b - a) * frac) * 32767.0;
    out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))));
  }
  return out;
}

}  // namespace

murmo::Result<DecodedAudio> decode_mp3(std::string_view bytes) {
  static std::once_flag init;
  std::call_once(init, [] { mpg123_init(); });

  int err = MPG123_OK;
  Handle h(mpg123_new(nullptr, &err));
  if (!h) return murmo::fail(std::string("mp3 decoder: ") + mpg123_plain_strerror(err));
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Float output at whatever rate and channel count the file has.
  mpg123_format_none(h.get());
  // Float output in mono or stereo is enabled only for these rates.
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
    mpg123_format(h.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open_feed(h.get()) != MPG123_OK) return murmo::fail("mp3 decoder: cannot open feed");

  std::vector<float> mono;
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  std::vector<unsigned char> out(64 * 1024);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t in_size = bytes.size();
  for (;;) {
    std::size_t done = 0;
    // The input is handed over on the first call only. Later calls pass null and zero, so they
    // only drain what the decoder already holds.
    int rc = mpg123_decode(h.get(), in, in_size, out.data(), out.size(), &done);
    in = nullptr;
    in_size = 0;
    // Rate and channels are known only from here on. Output arriving earlier is skipped by the
    // channels > 0 check below.
    if (rc == MPG123_NEW_FORMAT) {
      mpg123_getformat(h.get(), &rate, &channels, &encoding);
    }
    if (done > 0 && channels > 0) {
      const auto* f = reinterpret_cast<const float*>(out.data());
      std::size_t frames = done / sizeof(float) / static_cast<std::size_t>(channels);
      for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
          sum += f[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        mono.push_back(sum / static_cast<float>(channels));
      }
    }
    // No more input will ever be fed, so NEED_MORE ends decoding with whatever was produced, just
    // as DONE does.
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
    if (rc == MPG123_ERR) return murmo::fail(std::string("mp3 decoder: ") + mpg123_strerror(h.get()));
  }
  // The rate stays 0 when the decoder never reported a format, i.e. it found no frame.
  if (rate == 0) return murmo::fail("not an MP3 file: no audio frame found");

  DecodedAudio audio;
  audio.source_rate = static_cast<int>(rate);
  audio.source_channels = channels;
  audio.samples = to_recognizer_rate(mono, static_cast<int>(rate));
  return audio;
}

}  // namespace devsvc
