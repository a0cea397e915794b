#include "audio/resampler.h"

#include <fmt/format.h>
#include <soxr.h>

#include <cmath>
#include <type_traits>
#include <utility>

#include "base/owned.h"

namespace murmo::audio {

namespace {

using SoxrPtr = base::Owned<std::remove_pointer_t<soxr_t>, soxr_delete>;

class SoxrResampler : public Resampler {
 public:
  SoxrResampler(SoxrPtr soxr, std::uint32_t input_rate, double ratio, std::size_t chunk_frames)
      : soxr_(std::move(soxr)),
        input_rate_(input_rate),
        chunk_frames_(chunk_frames),
        scratch_(static_cast<std::size_t>(std::ceil(static_cast<double>(chunk_frames) * ratio)) + 64) {}

  Result<void> process(std::span<const float> chunk, std::vector<float>& out) override {
    if (chunk.size() != chunk_frames_) {
      return fail(fmt::format("expected a chunk of {} frames, got {}", chunk_frames_, chunk.size()));
    }
    if (flushed_) return fail("the input has ended");
    return feed(chunk, out);
  }

  Result<void> flush(std::vector<float>& out) override {
    if (flushed_) return {};
    flushed_ = true;
    // soxr ends its output where the input ends, which cuts off the filter's
    // response to the last frames (a click in the very last frame would be
    // lost): a little silence lets it ring out first.
    const std::vector<float> silence(static_cast<std::size_t>(std::ceil(kRingOutSeconds * input_rate_)), 0.0f);
    if (auto r = feed(silence, out); !r) return r;
    // No input tells soxr the stream has ended; it then gives what it held back.
    for (;;) {
      std::size_t out_done = 0;
      soxr_error_t err = soxr_process(soxr_.get(), nullptr, 0, nullptr, scratch_.data(), scratch_.size(), &out_done);
      if (err != nullptr) return fail(err);
      out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(out_done));
      if (out_done == 0) return {};
    }
  }

 private:
  // soxr may hold input back when the output room runs out; go on until it
  // has taken all of `input` and has nothing more to give for it.
  Result<void> feed(std::span<const float> input, std::vector<float>& out) {
    const float* in = input.data();
    std::size_t in_left = input.size();
    for (;;) {
      std::size_t in_done = 0, out_done = 0;
      soxr_error_t err = soxr_process(soxr_.get(), in, in_left, &in_done, scratch_.data(), scratch_.size(), &out_done);
      if (err != nullptr) return fail(err);
      out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(out_done));
      in += in_done;
      in_left -= in_done;
      if (in_left == 0 && out_done < scratch_.size()) return {};
      if (in_done == 0 && out_done == 0) return fail("converter made no progress");
    }
  }

  // Long enough for the high-quality filter's response at any rate (at most
  // about 9 ms of output, from 8 kHz up).
  static constexpr double kRingOutSeconds = 0.01;

  bool flushed_ = false;
  SoxrPtr soxr_;
  std::uint32_t input_rate_;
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
  SoxrPtr soxr(soxr_create(input_rate, output_rate, 1, &err, &io, &quality, &runtime));
  if (err != nullptr || soxr == nullptr) return fail(err != nullptr ? err : "soxr_create failed");
  return std::unique_ptr<Resampler>(new SoxrResampler(
      std::move(soxr), input_rate, static_cast<double>(output_rate) / static_cast<double>(input_rate), chunk_frames));
}

Result<std::unique_ptr<Resampler>> make_upload_resampler(std::uint32_t input_rate) {
  return make_resampler(input_rate, kTargetRate, kResamplerChunk);
}

}  // namespace murmo::audio
