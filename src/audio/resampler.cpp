#include "audio/resampler.h"

#include <soxr.h>

#include <fmt/format.h>

#include <cmath>

namespace murmo::audio {

namespace {

class SoxrResampler : public Resampler {
 public:
  SoxrResampler(soxr_t soxr, double ratio, std::size_t chunk_frames)
      : soxr_(soxr), chunk_frames_(chunk_frames),
        scratch_(static_cast<std::size_t>(std::ceil(static_cast<double>(chunk_frames) * ratio)) + 64) {}
  ~SoxrResampler() override { soxr_delete(soxr_); }
  SoxrResampler(const SoxrResampler&) = delete;
  SoxrResampler& operator=(const SoxrResampler&) = delete;

  Result<void> process(std::span<const float> chunk, std::vector<float>& out) override {
    if (chunk.size() != chunk_frames_) {
      return fail(fmt::format("expected a chunk of {} frames, got {}", chunk_frames_, chunk.size()));
    }
    // soxr may hold input back when the output room runs out; go on until it
    // has taken the whole chunk and has nothing more to give for it.
    const float* in = chunk.data();
    std::size_t in_left = chunk.size();
    for (;;) {
      std::size_t in_done = 0, out_done = 0;
      soxr_error_t err = soxr_process(soxr_, in, in_left, &in_done, scratch_.data(), scratch_.size(), &out_done);
      if (err != nullptr) return fail(err);
      out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(out_done));
      in += in_done;
      in_left -= in_done;
      if (in_left == 0 && out_done < scratch_.size()) return {};
      if (in_done == 0 && out_done == 0) return fail("converter made no progress");
    }
  }

 private:
  soxr_t soxr_;
  std::size_t chunk_frames_;
  std::vector<float> scratch_;
};

}  // namespace

Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                  std::size_t chunk_frames) {
  if (input_rate == 0 || output_rate == 0) return fail("sample rate must be positive");
  if (chunk_frames == 0) return fail("chunk size must be positive");
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t soxr = soxr_create(input_rate, output_rate, 1, &err, &io, &quality, &runtime);
  if (err != nullptr || soxr == nullptr) {
    if (soxr != nullptr) soxr_delete(soxr);
    return fail(err != nullptr ? err : "soxr_create failed");
  }
  return std::unique_ptr<Resampler>(
      new SoxrResampler(soxr, static_cast<double>(output_rate) / static_cast<double>(input_rate), chunk_frames));
}

Result<std::unique_ptr<Resampler>> make_upload_resampler(std::uint32_t input_rate) {
  return make_resampler(input_rate, kTargetRate, kResamplerChunk);
}

}  // namespace murmo::audio
