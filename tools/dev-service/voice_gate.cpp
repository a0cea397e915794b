#include "voice_gate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mp3_decode.h"

namespace devsvc {

namespace {

constexpr std::size_t kFrame = 512;  // 32 ms
constexpr std::size_t kHop = 320;    // 20 ms
constexpr std::size_t kMinLag = kRecognizerRate / 400;
constexpr std::size_t kMaxLag = kRecognizerRate / 60;
// Frames quieter than about -50 dBFS are silence whatever their shape.
constexpr double kMinRms = 100.0;
// Normalised autocorrelation of a voiced frame; white, pink and brown noise
// stay well below it once pre-emphasis has flattened their spectrum.
constexpr double kVoicedCorrelation = 0.5;

bool voiced(const std::int16_t* x) {
  double energy = 0;
  for (std::size_t i = 0; i < kFrame; ++i) energy += static_cast<double>(x[i]) * x[i];
  if (std::sqrt(energy / kFrame) < kMinRms) return false;
  // Pre-emphasis, so that a steep low-frequency slope (brown noise, hum)
  // does not pass for periodicity.
  std::vector<double> y(kFrame);
  y[0] = x[0];
  for (std::size_t i = 1; i < kFrame; ++i) y[i] = x[i] - 0.97 * x[i - 1];
  double best = 0;
  for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i + lag < kFrame; ++i) {
      xy += y[i] * y[i + lag];
      xx += y[i] * y[i];
      yy += y[i + lag] * y[i + lag];
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best >= kVoicedCorrelation;
}

}  // namespace

double voiced_seconds(std::span<const std::int16_t> samples) {
  std::size_t count = 0;
  for (std::size_t start = 0; start + kFrame <= samples.size(); start += kHop) {
    if (voiced(samples.data() + start)) ++count;
  }
  return static_cast<double>(count * kHop) / kRecognizerRate;
}

}  // namespace devsvc
