// Fixed-input FFT resampler: takes blocks of exactly 1024 mono frames and
// converts them in FFT sections, returning whole output sections only.
//
// With g = gcd(in, out) and k = ceil(512 / (in / g)), an input section is
// k·in/g frames and an output section k·out/g frames. Each section is
// zero-padded, low-pass filtered (windowed sinc as long as the section,
// cut-off at 90 % of the lower Nyquist frequency, Blackman-Harris window) by
// multiplication in the frequency domain, its spectrum is cut or zero-padded
// to the output size, and the results are overlap-added. The filter delays
// the signal by half its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace orvane::microphone {

struct ResamplerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Resampler {
  public:
    static constexpr std::size_t kBlockFrames = 1024;
    static constexpr std::size_t kSubChunks = 2;

    // Throws ResamplerError for a zero rate or sections too long to plan.
    Resampler(std::uint32_t input_rate, std::uint32_t output_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    Resampler(Resampler&&) noexcept = default;
    Resampler& operator=(Resampler&&) noexcept = default;

    // Takes exactly kBlockFrames frames; returns the output sections that
    // are ready (possibly none). The result stays valid until the next call.
    // Throws ResamplerError for a block of any other length.
    std::span<const float> process(std::span<const float> block);

    std::size_t input_section() const { return in_section_; }
    std::size_t output_section() const { return out_section_; }

  private:
    struct Plan;  // one real-input transform, planned once
    struct PlanDeleter {
        void operator()(Plan* plan) const;
    };
    using Fft = std::unique_ptr<Plan, PlanDeleter>;

    void convert_section(const float* input);

    std::size_t in_section_ = 0;
    std::size_t out_section_ = 0;
    std::size_t in_fft_ = 0;  // transform sizes, in_fft_ : out_fft_ = in : out
    std::size_t out_fft_ = 0;
    Fft forward_;
    Fft inverse_;
    std::vector<float> filter_;  // interleaved re/im, in_fft_ / 2 + 1 bins, scaled
    std::vector<float> overlap_;
    std::vector<float> pending_;
    std::vector<float> output_;
};

}  // namespace orvane::microphone
