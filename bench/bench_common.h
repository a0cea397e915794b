// What the benchmarks share: a speech-like capture to work on and the median of runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace murmo::bench {

// The capture format of speechlike(): 48 kHz, interleaved stereo.
constexpr std::uint32_t kSpeechRate = 48000;
constexpr std::uint16_t kSpeechChannels = 2;

// Speech-like: voiced syllables (a wandering pitch with decaying harmonics
// under three formant bumps), short fricative noise, and pauses. Ten seconds
// are synthesised and repeated at varying loudness.
inline std::vector<float> speechlike(std::size_t seconds) {
  const std::size_t frames = std::min<std::size_t>(seconds, 10) * kSpeechRate;
  std::vector<float> out(frames * kSpeechChannels);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / kSpeechRate;
    double syllable = std::fmod(t, 0.25) / 0.25;  // four syllables a second
    bool pause = std::fmod(t, 3.1) > 2.6;         // a breath every few seconds
    double env = pause ? 0.0 : std::pow(std::sin(std::numbers::pi * syllable), 2);
    double f0 = 120 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t) + 15 * std::sin(2 * std::numbers::pi * 3.3 * t);
    phase += 2 * std::numbers::pi * f0 / kSpeechRate;
    double voiced = 0;
    for (int k = 1; k <= 30; ++k) {
      double f = k * f0;
      double formants = std::exp(-std::pow((f - 700) / 300, 2)) + 0.6 * std::exp(-std::pow((f - 1200) / 400, 2)) +
                        0.3 * std::exp(-std::pow((f - 2600) / 500, 2));
      voiced += (0.1 + formants) / k * std::sin(k * phase);
    }
    double fricative = syllable > 0.85 && !pause ? 0.05 * noise(rng) : 0.0;
    float s = static_cast<float>(0.3 * env * voiced + fricative + 0.001 * noise(rng));
    out[2 * i] = s;
    out[2 * i + 1] = 0.9f * s + 0.002f * noise(rng);
  }
  std::vector<float> take;
  take.reserve(seconds * kSpeechRate * kSpeechChannels);
  for (std::size_t rep = 0; take.size() < seconds * kSpeechRate * kSpeechChannels; ++rep) {
    float gain = 0.6f + 0.4f * static_cast<float>(rep % 5) / 4.0f;
    std::size_t n = std::min(out.size(), seconds * kSpeechRate * kSpeechChannels - take.size());
    for (std::size_t i = 0; i < n; ++i) take.push_back(gain * out[i]);
  }
  return take;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace murmo::bench
