#pragma once
// Programme-like stereo material for the restoration tests and benchmarks: per channel, noise
// with a falling spectrum plus three steady tones, the two channels decorrelated (their own
// noise, their own tones), scaled to a given RMS on the 24-bit integer scale and rounded to
// whole LSBs as a 24-bit source would be. The same seed gives the same samples everywhere:
// the generator is written out here rather than taken from a library's distributions.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quiramo::test {

inline constexpr double kFullScale24 = 8388608.0;

// A small, fully specified generator (64-bit linear congruential, top bits), uniform in [−1, 1).
class Lcg {
  public:
    explicit Lcg(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double uniform() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(static_cast<int64_t>(state_) >> 11) / 4503599627370496.0;  // / 2^52
    }

  private:
    uint64_t state_;
};

// Interleaved stereo, `frames` frames.
inline std::vector<double> programme(uint64_t frames, double rateHz, double rmsDbfs, uint64_t seed) {
    std::vector<double> x(2 * frames);
    constexpr double kTonesHz[2][3] = {{110.0, 660.0, 2500.0}, {146.8, 880.0, 3700.0}};
    constexpr double kToneAmplitude[3] = {1.0, 0.6, 0.3};
    for (int c = 0; c < 2; ++c) {
        Lcg random(seed * 2 + static_cast<uint64_t>(c));
        // Two one-pole low-passes (about 300 Hz and 3 kHz) over white noise, plus some white.
        const double a1 = std::exp(-2.0 * std::numbers::pi * 300.0 / rateHz);
        const double a2 = std::exp(-2.0 * std::numbers::pi * 3000.0 / rateHz);
        double s1 = 0.0, s2 = 0.0;
        // Tones as rotating phasors, renormalised now and then.
        double re[3], im[3], cr[3], ci[3];
        for (int k = 0; k < 3; ++k) {
            const double phase = 2.0 * std::numbers::pi * (0.1 + 0.3 * k + 0.17 * c);
            re[k] = std::cos(phase);
            im[k] = std::sin(phase);
            const double step = 2.0 * std::numbers::pi * kTonesHz[c][k] / rateHz;
            cr[k] = std::cos(step);
            ci[k] = std::sin(step);
        }
        double sumSquares = 0.0;
        for (uint64_t n = 0; n < frames; ++n) {
            const double white = random.uniform() + random.uniform() + random.uniform();
            s1 = a1 * s1 + (1.0 - a1) * white;
            s2 = a2 * s2 + (1.0 - a2) * white;
            double v = 6.0 * s1 + 2.0 * s2 + 0.15 * white;
            for (int k = 0; k < 3; ++k) {
                const double r = re[k] * cr[k] - im[k] * ci[k];
                im[k] = re[k] * ci[k] + im[k] * cr[k];
                re[k] = r;
                v += 0.9 * kToneAmplitude[k] * im[k];
            }
            if ((n & 4095) == 4095) {
                for (int k = 0; k < 3; ++k) {
                    const double m = std::hypot(re[k], im[k]);
                    re[k] /= m;
                    im[k] /= m;
                }
            }
            x[2 * n + c] = v;
            sumSquares += v * v;
        }
        const double rms = std::sqrt(sumSquares / static_cast<double>(frames));
        const double gain = kFullScale24 * std::pow(10.0, rmsDbfs / 20.0) / rms;
        for (uint64_t n = 0; n < frames; ++n) x[2 * n + c] = std::round(x[2 * n + c] * gain);
    }
    return x;
}

}  // namespace quiramo::test
