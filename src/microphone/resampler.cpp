#include "microphone/resampler.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>

namespace orvane::microphone {
namespace {

// Longest section the resampler plans; longer ones would take gigabytes for
// rates no device or recogniser uses.
constexpr std::uint64_t kMaxSection = 1u << 20;
constexpr double kCutoff = 0.9;  // of the lower Nyquist frequency
constexpr double kPi = 3.14159265358979323846;

// True when n has no prime factor but those given.
bool smooth(std::uint64_t n, std::initializer_list<std::uint64_t> primes) {
    for (std::uint64_t p : primes) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

// The transform sizes are m·in/g and m·out/g, so that cutting or padding the
// spectrum changes the rate exactly. m is at least 2k, so that a section and
// the filter fit without wrapping, and is chosen so that both sizes are even
// and have small factors only, for which the FFT is fast: 2 and 3 where the
// rates allow it (48000 -> 16000), else 2, 3, 5 and 7.
std::uint64_t transform_multiple(std::uint64_t k, std::uint64_t in_units, std::uint64_t out_units) {
    for (auto primes : {std::initializer_list<std::uint64_t>{2, 3},
                        std::initializer_list<std::uint64_t>{2, 3, 5, 7}}) {
        for (std::uint64_t m = 2 * k; m <= 4 * k; ++m) {
            std::uint64_t a = m * in_units, b = m * out_units;
            if (a % 2 == 0 && b % 2 == 0 && smooth(a, primes) && smooth(b, primes)) {
                return m;
            }
        }
    }
    return 2 * k;
}

// FFTW's planner (plans made and destroyed) is not thread-safe; running a
// plan is. Microphone workers build their resamplers on their own threads.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// A real-input transform of one size with buffers of its own: forward (real to
// n/2 + 1 complex bins) or inverse (bins to real, unnormalised). Plans are
// estimated, not measured: a resampler is built between the key press and the
// opening of the stream, and measuring a size for the first time takes
// hundreds of milliseconds of the user's first words. For these small sizes
// an estimated plan runs nearly as fast.
struct Resampler::Plan {
    fftwf_plan plan = nullptr;
    float* real = nullptr;
    fftwf_complex* bins = nullptr;

    Plan(std::size_t n, bool forward) {
        real = fftwf_alloc_real(n);
        bins = fftwf_alloc_complex(n / 2 + 1);
        if (real == nullptr || bins == nullptr) {
            return;
        }
        // Every transform's input is written anew before it runs, so a plan
        // may use it as scratch space.
        std::lock_guard lock(planner_mutex());
        plan = forward ? fftwf_plan_dft_r2c_1d(static_cast<int>(n), real, bins,
                                               FFTW_ESTIMATE | FFTW_DESTROY_INPUT)
                       : fftwf_plan_dft_c2r_1d(static_cast<int>(n), bins, real, FFTW_ESTIMATE);
    }
    ~Plan() {
        if (plan != nullptr) {
            std::lock_guard lock(planner_mutex());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(real);
        fftwf_free(bins);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
};

void Resampler::PlanDeleter::operator()(Plan* plan) const {
    delete plan;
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

    forward_.reset(new Plan(in_fft_, true));
    inverse_.reset(new Plan(out_fft_, false));
    if (forward_->plan == nullptr || inverse_->plan == nullptr) {
        throw ResamplerError("FFT planning failed");
    }

    // Windowed-sinc low-pass of in_section_ taps at the input rate.
    const std::size_t taps = in_section_;
    const double cutoff =
        kCutoff * 0.5 * std::min(input_rate, output_rate) / static_cast<double>(input_rate);
    float* impulse = forward_->real;
    std::fill(impulse, impulse + in_fft_, 0.0f);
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
    fftwf_execute(forward_->plan);
    const float* spectrum = forward_->bins[0];
    filter_.assign(spectrum, spectrum + in_fft_ + 2);

    overlap_.assign(out_fft_, 0.0f);
    pending_.reserve(kBlockFrames + in_section_);
    output_.reserve((kBlockFrames / in_section_ + 2) * out_section_);
}

Resampler::~Resampler() = default;

void Resampler::convert_section(const float* input) {
    float* time_in = forward_->real;
    std::memcpy(time_in, input, in_section_ * sizeof(float));
    std::fill(time_in + in_section_, time_in + in_fft_, 0.0f);
    fftwf_execute(forward_->plan);

    const fftwf_complex* x = forward_->bins;
    const auto* h = reinterpret_cast<const fftwf_complex*>(filter_.data());
    fftwf_complex* y = inverse_->bins;
    const std::size_t in_bins = in_fft_ / 2, out_bins = out_fft_ / 2;
    const std::size_t bins = std::min(in_bins, out_bins);
    for (std::size_t k = 0; k <= bins; ++k) {
        y[k][0] = x[k][0] * h[k][0] - x[k][1] * h[k][1];
        y[k][1] = x[k][0] * h[k][1] + x[k][1] * h[k][0];
    }
    for (std::size_t k = bins + 1; k <= out_bins; ++k) {
        y[k][0] = 0;
        y[k][1] = 0;
    }
    y[out_bins][1] = 0;  // the Nyquist bin of a real signal
    fftwf_execute(inverse_->plan);

    // Overlap-add: the section's result spans out_fft_ output frames; the
    // first out_section_ of the sum are complete.
    const float* time_out = inverse_->real;
    for (std::size_t n = 0; n < out_fft_; ++n) {
        overlap_[n] += time_out[n];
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
