#include "microphone/resampler.h"

#include <kiss_fftr.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

namespace orvane::microphone {
namespace {

// Longest section the resampler plans; longer ones would take gigabytes for
// rates no device or recogniser uses.
constexpr std::uint64_t kMaxSection = 1u << 20;
constexpr double kCutoff = 0.9;  // of the lower Nyquist frequency
constexpr double kPi = 3.14159265358979323846;

bool smooth(std::uint64_t n) {
    for (std::uint64_t p : {2, 3, 5, 7}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

// The transform sizes are m·in/g and m·out/g, so that cutting or padding the
// spectrum changes the rate exactly. m is at least 2k, so that a section and
// the filter fit without wrapping, and is chosen so that both sizes are even
// and have only the factors 2, 3, 5 and 7, for which the FFT is fast.
std::uint64_t transform_multiple(std::uint64_t k, std::uint64_t in_units, std::uint64_t out_units) {
    for (std::uint64_t m = 2 * k; m <= 4 * k; ++m) {
        std::uint64_t a = m * in_units, b = m * out_units;
        if (a % 2 == 0 && b % 2 == 0 && smooth(a) && smooth(b)) {
            return m;
        }
    }
    return 2 * k;
}

kiss_fft_cpx* as_complex(std::vector<float>& interleaved) {
    static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float));
    return reinterpret_cast<kiss_fft_cpx*>(interleaved.data());
}

}  // namespace

void Resampler::FftDeleter::operator()(kiss_fftr_state* cfg) const {
    kiss_fftr_free(cfg);
}

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == 0 || output_rate == 0) {
        throw ResamplerError("Input and output sample rates must both be > 0. Provided input: " +
                             std::to_string(input_rate) +
                             ", provided output: " + std::to_string(output_rate));
    }
    std::uint64_t g = std::gcd(input_rate, output_rate);
    std::uint64_t in_units = input_rate / g;
    std::uint64_t out_units = output_rate / g;
    float sub_chunk = static_cast<float>(kBlockFrames / kSubChunks);
    auto k = static_cast<std::uint64_t>(std::ceil(sub_chunk / static_cast<float>(in_units)));
    std::uint64_t in_section = k * in_units;
    std::uint64_t out_section = k * out_units;
    if (in_section > kMaxSection || out_section > kMaxSection) {
        throw ResamplerError("Resampling from " + std::to_string(input_rate) + " to " +
                             std::to_string(output_rate) + " needs sections of " +
                             std::to_string(in_section) + " and " + std::to_string(out_section) +
                             " frames, more than " + std::to_string(kMaxSection));
    }
    in_section_ = in_section;
    out_section_ = out_section;
    const std::uint64_t m = transform_multiple(k, in_units, out_units);
    in_fft_ = m * in_units;
    out_fft_ = m * out_units;

    forward_.reset(kiss_fftr_alloc(static_cast<int>(in_fft_), 0, nullptr, nullptr));
    inverse_.reset(kiss_fftr_alloc(static_cast<int>(out_fft_), 1, nullptr, nullptr));
    if (!forward_ || !inverse_) {
        throw ResamplerError("FFT planning failed");
    }

    // Windowed-sinc low-pass of in_section_ taps at the input rate.
    const std::size_t taps = in_section_;
    const double cutoff =
        kCutoff * 0.5 * std::min(input_rate, output_rate) / static_cast<double>(input_rate);
    std::vector<float> impulse(in_fft_, 0.0f);
    double sum = 0;
    for (std::size_t n = 0; n < taps; ++n) {
        double x = static_cast<double>(n) - (taps - 1) / 2.0;
        double sinc = x == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * x) / (kPi * x);
        double phase = taps > 1 ? 2 * kPi * n / (taps - 1) : 0;
        double window = 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) -
                        0.01168 * std::cos(3 * phase);
        impulse[n] = static_cast<float>(sinc * window);
        sum += sinc * window;
    }
    // Unity gain at DC, and the 1/N of the unnormalised inverse transform.
    const double scale = 1.0 / (sum * static_cast<double>(in_fft_));
    for (std::size_t n = 0; n < taps; ++n) {
        impulse[n] = static_cast<float>(impulse[n] * scale);
    }
    filter_.assign(in_fft_ + 2, 0.0f);
    kiss_fftr(forward_.get(), impulse.data(), as_complex(filter_));

    time_in_.assign(in_fft_, 0.0f);
    spectrum_.assign(in_fft_ + 2, 0.0f);
    out_spectrum_.assign(out_fft_ + 2, 0.0f);
    time_out_.assign(out_fft_, 0.0f);
    overlap_.assign(out_fft_, 0.0f);
    pending_.reserve(kBlockFrames + in_section_);
    output_.reserve((kBlockFrames / in_section_ + 2) * out_section_);
}

Resampler::~Resampler() = default;

void Resampler::convert_section(const float* input) {
    std::memcpy(time_in_.data(), input, in_section_ * sizeof(float));
    std::fill(time_in_.begin() + static_cast<std::ptrdiff_t>(in_section_), time_in_.end(), 0.0f);
    kiss_fftr(forward_.get(), time_in_.data(), as_complex(spectrum_));

    const kiss_fft_cpx* x = as_complex(spectrum_);
    const kiss_fft_cpx* h = as_complex(filter_);
    kiss_fft_cpx* y = as_complex(out_spectrum_);
    const std::size_t in_bins = in_fft_ / 2, out_bins = out_fft_ / 2;
    const std::size_t bins = std::min(in_bins, out_bins);
    for (std::size_t k = 0; k <= bins; ++k) {
        y[k].r = x[k].r * h[k].r - x[k].i * h[k].i;
        y[k].i = x[k].r * h[k].i + x[k].i * h[k].r;
    }
    for (std::size_t k = bins + 1; k <= out_bins; ++k) {
        y[k].r = 0;
        y[k].i = 0;
    }
    y[out_bins].i = 0;  // the Nyquist bin of a real signal
    kiss_fftri(inverse_.get(), y, time_out_.data());

    // Overlap-add: the section's result spans out_fft_ output frames; the
    // first out_section_ of the sum are complete.
    for (std::size_t n = 0; n < out_fft_; ++n) {
        overlap_[n] += time_out_[n];
    }
    output_.insert(output_.end(), overlap_.begin(),
                   overlap_.begin() + static_cast<std::ptrdiff_t>(out_section_));
    std::copy(overlap_.begin() + static_cast<std::ptrdiff_t>(out_section_), overlap_.end(),
              overlap_.begin());
    std::fill(overlap_.end() - static_cast<std::ptrdiff_t>(out_section_), overlap_.end(), 0.0f);
}

std::span<const float> Resampler::process(std::span<const float> block) {
    if (block.size() != kBlockFrames) {
        throw ResamplerError("Wrong number of frames " + std::to_string(block.size()) +
                             " in input channel 0, expected " + std::to_string(kBlockFrames));
    }
    output_.clear();
    pending_.insert(pending_.end(), block.begin(), block.end());
    std::size_t used = 0;
    while (pending_.size() - used >= in_section_) {
        convert_section(pending_.data() + used);
        used += in_section_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return output_;
}

}  // namespace orvane::microphone
