// CPU time of the microphone pipeline and of its FFT resampler per second of
// 48 kHz stereo audio, with libsoxr at 16-bit quality on the same input for
// comparison. Prints the benchmark table, then a summary with the ratio.
// Unless told otherwise on the command line, each benchmark runs 9 times with
// the repetitions of all three interleaved at random, so that what else runs
// on the machine weighs on each alike; the summary takes the medians.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "microphone/pipeline.h"
#include "microphone/resampler.h"

namespace mic = orvane::microphone;

namespace {

// Runs one synthetic second of audio through three timed loops, so that the time of one iteration
// reads as the time for a second of sound. The pipeline takes the 16-bit stereo samples, while
// both resamplers take a mono mix derived from them. A reporter gathers the CPU time of each
// repetition while the table prints, and main reduces these to medians once the run is over.
// Outside the timing, main also sends a pure 12 kHz tone through both resamplers to compare how
// much of it survives.
constexpr std::uint32_t kInRate = 48000;
constexpr std::uint32_t kOutRate = 16000;
constexpr std::size_t kBufferFrames = 480;  // 10 ms, the size the sound server delivers
constexpr double kPi = 3.14159265358979323846;

// One second of 48 kHz stereo: speech-band tones, a tone above the output
// band and a little noise.
const std::vector<std::int16_t>& stereo_input() {
    // Built at the first call and shared afterwards; the fixed seed gives the benchmarks the same
    // input on every run of the program.
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> out(kInRate * 2);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 0.01);
        for (std::size_t n = 0; n < kInRate; ++n) {
            double t = double(n) / kInRate;
            double v = 0.3 * std::sin(2 * kPi * 220 * t) + 0.2 * std::sin(2 * kPi * 1800 * t) +
                       0.1 * std::sin(2 * kPi * 12000 * t);
            // The tones add up to at most 0.6 and the noise has a deviation of 0.01, so the scaled
            // value stays well inside 16 bits: 0.6 alone becomes 19660.
            out[2 * n] = static_cast<std::int16_t>((v + noise(rng)) * 32767);
            out[2 * n + 1] = static_cast<std::int16_t>((v * 0.8 + noise(rng)) * 32767);
        }
        return out;
    }();
    return samples;
}

const std::vector<float>& mono_input() {
    static const std::vector<float> samples = [] {
        const auto& stereo = stereo_input();
        std::vector<float> out(kInRate);
        for (std::size_t n = 0; n < kInRate; ++n) {
            out[n] = (stereo[2 * n] / 32767.0f + stereo[2 * n + 1] / 32767.0f) / 2.0f;
        }
        return out;
    }();
    return samples;
}

void BM_Pipeline(benchmark::State& state) {
    std::size_t produced = 0;
    mic::worker::Flags flags{std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<std::atomic<bool>>(true),
                             std::make_shared<std::atomic<bool>>(false)};
    mic::worker::Pipeline pipeline(
        mic::Resampler(kInRate, kOutRate), flags,
        [&](const mic::chunk_stream::PcmChunk& chunk) { produced += chunk.size(); },
        [](const mic::level::MicLevel& level) { benchmark::DoNotOptimize(level); },
        [](const std::string&) {}, 2);
    // Fetched ahead of the timed loop, so that building the samples at the first call is not
    // measured.
    const auto& input = stereo_input();
    for (auto _ : state) {
        // The second splits into exactly 100 buffers of 480 frames, 960 samples each. The span has
        // a fixed length, so kBufferFrames must divide 48000 evenly or the last one would reach
        // past the input.
        for (std::size_t at = 0; at < input.size(); at += kBufferFrames * 2) {
            pipeline.on_buffer(std::span<const std::int16_t>(input.data() + at, kBufferFrames * 2));
        }
    }
    benchmark::DoNotOptimize(produced);
}

void BM_FftResampler(benchmark::State& state) {
    mic::Resampler resampler(kInRate, kOutRate);
    const auto& input = mono_input();
    float sink = 0;
    for (auto _ : state) {
        // Only whole blocks go in. A shorter remainder is left out of each iteration, here and in
        // the soxr loop alike, so both resamplers get the same frames.
        for (std::size_t at = 0; at + mic::Resampler::kBlockFrames <= input.size();
             at += mic::Resampler::kBlockFrames) {
            auto out = resampler.process(
                std::span<const float>(input.data() + at, mic::Resampler::kBlockFrames));
            // A call may return nothing, so the first sample is read only after this check.
            // Summing it gives the output a use that the optimizer must respect.
            if (!out.empty()) {
                sink += out[0];
            }
        }
    }
    benchmark::DoNotOptimize(sink);
}

// Creates a one-channel float stream or ends the program. The caller owns the handle and has to
// pass it to soxr_delete.
soxr_t make_soxr() {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, SOXR_LINEAR_PHASE);
    soxr_t soxr = soxr_create(kInRate, kOutRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        std::fprintf(stderr, "soxr: %s\n", error);
        std::abort();
    }
    return soxr;
}

void BM_Soxr(benchmark::State& state) {
    soxr_t soxr = make_soxr();
    const auto& input = mono_input();
    // The output rate is a third of the input rate, so a buffer as long as the input block leaves
    // ample room.
    std::vector<float> out(mic::Resampler::kBlockFrames);
    float sink = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at + mic::Resampler::kBlockFrames <= input.size();
             at += mic::Resampler::kBlockFrames) {
            std::size_t done = 0;
            soxr_process(soxr, input.data() + at, mic::Resampler::kBlockFrames, nullptr, out.data(),
                         out.size(), &done);
            if (done != 0) {
                sink += out[0];
            }
        }
    }
    soxr_delete(soxr);
    benchmark::DoNotOptimize(sink);
}

// The unit matters beyond the table: the adjusted CPU time is given in it, and main prints the
// collected figures as microseconds.
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftResampler)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Soxr)->Unit(benchmark::kMicrosecond);

// Attenuation of a 12 kHz tone at 48 kHz after conversion to 16 kHz, in dB.
template <class Convert>
double stopband_db(Convert convert) {
    std::vector<float> tone(kInRate * 2);
    for (std::size_t n = 0; n < tone.size(); ++n) {
        // This tone has four samples per period. At 16 kHz, whatever the filter lets through folds
        // down to 4 kHz, so the level of the whole output measures the leak.
        tone[n] = static_cast<float>(0.5 * std::sin(2 * kPi * 12000 * double(n) / kInRate));
    }
    std::vector<float> out = convert(tone);
    double sum = 0;
    // Skips the first half second, where the filter starts up, and measures the next full one:
    // samples 8000 to 23999 of about 32000. The convert function must return at least 24000
    // samples to fill this window.
    std::size_t from = kOutRate / 2, count = kOutRate;
    for (std::size_t i = from; i < from + count && i < out.size(); ++i) {
        sum += double(out[i]) * out[i];
    }
    double rms = std::sqrt(sum / count);
    // 0 dB is the level of the input, a sine with an rms of about 0.354; an output rms of 0.000354
    // gives -60 dB. The floor keeps silence from reaching the logarithm as zero and ends the scale
    // near -231 dB.
    return 20 * std::log10(std::max(rms, 1e-12) / (0.5 / std::sqrt(2.0)));
}

// Each repetition's CPU time per benchmark.
class Collector : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::vector<double>> cpu_us;
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class prints the table, so the call has to stay for it to appear.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Repetitions also bring aggregate rows such as mean and deviation, which must not mix
            // with the measured times. The function name is the same for each repetition, so they
            // gather under one key.
            if (run.run_type == Run::RT_Iteration) {
                cpu_us[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
            }
        }
    }
};

// Sorts its own copy. An even count averages the middle two, so 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i) {
        // Compares just the 23 characters of the flag's name, so any value after it matches.
        // Giving the flag drops both defaults, the interleaving too.
        repetitions_given =
            repetitions_given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    // The argument list holds bare pointers into these two strings, so they must stay alive and
    // unchanged while it is in use.
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!repetitions_given) {
        args.push_back(repetitions.data());
        args.push_back(interleave.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    double ours = stopband_db([](const std::vector<float>& in) {
        mic::Resampler r(kInRate, kOutRate);
        std::vector<float> out;
        // Two seconds are 96000 samples, which makes 93 whole blocks; the 768 samples left over
        // lie beyond the measured window.
        for (std::size_t at = 0; at + 1024 <= in.size(); at += 1024) {
            auto part = r.process(std::span<const float>(in.data() + at, 1024));
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    });
    double theirs = stopband_db([](const std::vector<float>& in) {
        soxr_t soxr = make_soxr();
        std::vector<float> out(in.size());
        std::size_t done = 0;
        // One call takes the whole tone with no flush after it. Samples still held back belong to
        // the end, past the measured window.
        soxr_process(soxr, in.data(), in.size(), nullptr, out.data(), out.size(), &done);
        out.resize(done);
        soxr_delete(soxr);
        return out;
    });

    // A benchmark that a filter left out has no entry and shows as 0, which is why the ratio below
    // is printed only for a positive soxr time.
    auto get = [&](const char* name) {
        auto found = collector.cpu_us.find(name);
        return found == collector.cpu_us.end() ? 0.0 : median(found->second);
    };
    double pipeline = get("BM_Pipeline"), fft = get("BM_FftResampler"), soxr = get("BM_Soxr");
    std::printf("\nCPU time per second of 48 kHz stereo audio (48000 -> 16000 Hz), medians:\n");
    std::printf("  whole pipeline (convert, down-mix, level, FFT resampler, 16-bit): %8.1f us\n",
                pipeline);
    std::printf("  FFT resampler alone (mono):                                       %8.1f us\n",
                fft);
    std::printf("  libsoxr, 16-bit quality, linear phase (mono, same blocks):        %8.1f us\n",
                soxr);
    if (soxr > 0) {
        std::printf("  ratio FFT resampler / libsoxr: %.2f\n", fft / soxr);
    }
    std::printf("12 kHz tone after conversion: FFT resampler %.1f dB, libsoxr %.1f dB\n", ours,
                theirs);
    benchmark::Shutdown();
    return 0;
}
