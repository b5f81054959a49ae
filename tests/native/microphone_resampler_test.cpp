// The fixed-block FFT resampler: section sizes, tone fidelity, stopband.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "microphone/resampler.h"

using orvane::microphone::Resampler;
using orvane::microphone::ResamplerError;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The phase starts at zero and is computed in double, so only the final sample is rounded to
// float. At 48000 a tone of 1000 Hz repeats after 48 samples.
std::vector<float> tone(double frequency, double rate, double amplitude, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        out[n] = static_cast<float>(amplitude * std::sin(2 * kPi * frequency * n / rate));
    }
    return out;
}

// Feeds whole blocks only, so a tail shorter than `kBlockFrames` is left out of the result. The
// pieces that come back may differ in length, which is why they are appended by their own size,
// and each is copied out before the next `process` call.
std::vector<float> run(Resampler& r, const std::vector<float>& input) {
    std::vector<float> out;
    for (std::size_t at = 0; at + Resampler::kBlockFrames <= input.size();
         at += Resampler::kBlockFrames) {
        auto part = r.process(std::span<const float>(input.data() + at, Resampler::kBlockFrames));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Squares are summed in double to keep precision over thousands of samples. The span must not be
// empty, since the sum is divided by its size.
double rms(std::span<const float> x) {
    double sum = 0;
    for (float v : x) {
        sum += double(v) * v;
    }
    return std::sqrt(sum / x.size());
}

// Amplitude of the component at `frequency`, by correlation with a sine and
// cosine over a whole number of samples.
double amplitude_at(std::span<const float> x, double frequency, double rate) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        re += x[n] * std::cos(2 * kPi * frequency * n / rate);
        im += x[n] * std::sin(2 * kPi * frequency * n / rate);
    }
    // Correlating a sine of amplitude A with itself averages A/2, hence the factor 2. Combining
    // both parts with `hypot` makes the result independent of the phase shift the filter adds.
    return 2 * std::hypot(re, im) / x.size();
}

// Both sections keep the exact ratio of the rates: 513/171 is 48000/16000, and 882/320 equals
// 441/160, which is 44100/16000 divided by their common factor 100. A rounded section would make
// the output drift over a long recording.
TEST(MicrophoneResampler, SectionsFollowTheBlockRule) {
    struct Row {
        std::uint32_t in, out;
        std::size_t in_section, out_section;
        std::vector<std::size_t> allowed;
    } rows[] = {
        {48000, 16000, 513, 171, {171, 342}},
        {44100, 16000, 882, 320, {320, 640}},
        {16000, 48000, 512, 1536, {1536, 3072}},
    };
    for (const auto& row : rows) {
        Resampler r(row.in, row.out);
        EXPECT_EQ(r.input_section(), row.in_section);
        EXPECT_EQ(r.output_section(), row.out_section);
        std::vector<float> block(Resampler::kBlockFrames, 0.0f);
        std::size_t total = 0;
        const int blocks = 300;
        for (int i = 0; i < blocks; ++i) {
            std::size_t n = r.process(block).size();
            if (n != 0 || row.in_section > Resampler::kBlockFrames) {
                EXPECT_NE(std::find(row.allowed.begin(), row.allowed.end(), n), row.allowed.end())
                    << row.in << "->" << row.out << " block " << i << " gave " << n;
            }
            total += n;
        }
        // Starting with a double avoids integer truncation in the division. Input still waiting
        // for a full section has produced no output yet, so the total may differ from the ideal by
        // up to one output section, for example 171 frames at 48000 to 16000.
        double expected = double(blocks) * Resampler::kBlockFrames * row.out / row.in;
        EXPECT_NEAR(double(total), expected, double(row.out_section)) << row.in << "->" << row.out;
    }
}

// Tones above half the output rate cannot be represented and would fold back: at 16000 out, 12000
// Hz would appear at 4000 Hz and 9000 Hz at 7000 Hz. Those rows demand at least 60 dB of
// suppression, and their -500 is merely a loose lower limit.
TEST(MicrophoneResampler, KeepsA1kHzToneAndStopsA12kHzTone) {
    struct Row {
        std::uint32_t in, out;
        double frequency;
        double min_gain_db, max_gain_db;
    } rows[] = {
        {48000, 16000, 1000, -0.05, 0.05}, {44100, 16000, 1000, -0.05, 0.05},
        {16000, 48000, 1000, -0.05, 0.05}, {48000, 16000, 12000, -500, -60},
        {48000, 16000, 9000, -500, -60},   {44100, 16000, 12000, -500, -60},
    };
    for (const auto& row : rows) {
        Resampler r(row.in, row.out);
        const double amplitude = 0.5;
        auto out = run(r, tone(row.frequency, row.in, amplitude, row.in * 2));
        // Skip the first 0.2 s, where the filter fills.
        std::span<const float> steady(out.data() + row.out / 5, row.out);
        double gain_db = 20 * std::log10(rms(steady) / (amplitude / std::sqrt(2.0)));
        EXPECT_GE(gain_db, row.min_gain_db) << row.in << "->" << row.out << " " << row.frequency;
        EXPECT_LE(gain_db, row.max_gain_db) << row.in << "->" << row.out << " " << row.frequency;
        if (row.frequency < row.out / 2.0) {
            // The energy sits at the tone's own frequency.
            EXPECT_NEAR(amplitude_at(steady, row.frequency, row.out), amplitude, 0.005);
            // A frequency 10% away, such as 1100 Hz, also fits whole cycles into the one-second
            // window, so a clean 1000 Hz tone contributes almost nothing there and a reading
            // points to distortion.
            EXPECT_LT(amplitude_at(steady, row.frequency * 1.1, row.out), 0.001);
        }
    }
}

// What is left of a steady tone once the best-fitting sine at its frequency is
// taken away, in dB below the tone. A fault at the edges of the sections (a
// sample dropped, doubled or scaled) leaves a buzz at the section rate there.
double residual_db(std::span<const float> x, double frequency, double rate) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        double c = std::cos(2 * kPi * frequency * n / rate);
        double s = std::sin(2 * kPi * frequency * n / rate);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    // Solves the two normal equations of the least-squares fit. The `cs` term keeps the fit right
    // when the window does not hold whole cycles and the sine and cosine overlap.
    double det = cc * ss - cs * cs;
    double a = (xc * ss - xs * cs) / det;
    double b = (xs * cc - xc * cs) / det;
    double error = 0, signal = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        double fit = a * std::cos(2 * kPi * frequency * n / rate) +
                     b * std::sin(2 * kPi * frequency * n / rate);
        error += (x[n] - fit) * (x[n] - fit);
        signal += fit * fit;
    }
    // The ratio is one of powers, hence 10 and not 20. A result of -80 means the residue has one
    // ten-thousandth of the tone's amplitude.
    return 10 * std::log10(error / signal);
}

TEST(MicrophoneResampler, SectionEdgesLeaveNoBuzz) {
    struct Row {
        std::uint32_t in, out;
        double frequency;
    } rows[] = {
        {48000, 16000, 1000}, {48000, 16000, 3100}, {44100, 16000, 1000},
        {16000, 48000, 1000}, {48000, 16000, 6500},
    };
    for (const auto& row : rows) {
        Resampler r(row.in, row.out);
        auto out = run(r, tone(row.frequency, row.in, 0.5, row.in * 2));
        std::span<const float> steady(out.data() + row.out / 5, row.out);
        EXPECT_LT(residual_db(steady, row.frequency, row.out), -80)
            << row.in << "->" << row.out << " " << row.frequency;
    }
}

// The third row has valid rates whose greatest common divisor is just 15: 44100/15 is 2940 and
// 4294967295/15 is 286331153, so even the smallest exact sections exceed the limit.
TEST(MicrophoneResampler, RefusesZeroRatesAndWrongBlocks) {
    struct Row {
        std::uint32_t in, out;
        std::string text;
    } rows[] = {
        {48000, 0,
         "Input and output sample rates must both be > 0. Provided input: 48000, provided output: "
         "0"},
        {0, 16000,
         "Input and output sample rates must both be > 0. Provided input: 0, provided output: "
         "16000"},
        {44100, 4294967295u,
         "Resampling from 44100 to 4294967295 needs sections of 2940 and 286331153 frames, more "
         "than 1048576"},
    };
    for (const auto& row : rows) {
        try {
            Resampler r(row.in, row.out);
            ADD_FAILURE() << "constructed " << row.in << "->" << row.out;
        } catch (const ResamplerError& e) {
            EXPECT_EQ(e.what(), row.text);
        }
    }
    // With valid rates, a block of the wrong length is refused by `process` itself instead of
    // being padded or buffered.
    Resampler r(48000, 16000);
    std::vector<float> short_block(1000, 0.0f);
    EXPECT_THROW(r.process(short_block), ResamplerError);
}

}  // namespace
