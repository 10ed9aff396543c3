#pragma once
// Plain reference computations for the restoration tests, written from the stated equations
// loop by loop and sharing nothing with the code under test: a biquad over one channel of an
// interleaved stereo signal, the bilinear Butterworth designs in closed form, and comparisons.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quiramo::test {

using Signal = std::vector<double>;  // interleaved stereo

struct Biquad {
    double b0, b1, b2, c1, c2;  // y = b0·x + b1·x1 + b2·x2 + c1·y1 + c2·y2
};

// One channel through a biquad, forward or from the last frame to the first, history zero.
inline void biquad(Signal& x, int c, const Biquad& k, bool reverse) {
    const int64_t frames = static_cast<int64_t>(x.size() / 2);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t n = reverse ? frames - 1 - i : i;
        const double in = x[2 * n + c];
        const double y = k.b0 * in + k.b1 * x1 + k.b2 * x2 + k.c1 * y1 + k.c2 * y2;
        x[2 * n + c] = y;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
}

inline void biquadBoth(Signal& x, const Biquad& k, bool reverse) {
    biquad(x, 0, k, reverse);
    biquad(x, 1, k, reverse);
}

// Second-order Butterworth-style sections through the prewarped bilinear transform.
inline Biquad butterworthLowPass(double cornerHz, double rateHz, double q) {
    const double k = std::tan(std::numbers::pi * cornerHz / rateHz);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    const double b0 = k * k * norm;
    return {b0, 2.0 * b0, b0, -2.0 * (k * k - 1.0) * norm, -(1.0 - k / q + k * k) * norm};
}

inline Biquad butterworthHighPass(double cornerHz, double rateHz, double q) {
    const double k = std::tan(std::numbers::pi * cornerHz / rateHz);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    return {norm, -2.0 * norm, norm, -2.0 * (k * k - 1.0) * norm, -(1.0 - k / q + k * k) * norm};
}

// The response of a section at f.
inline std::complex<double> responseAt(const Biquad& k, double hz, double rateHz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rateHz);
    return (k.b0 + k.b1 * z1 + k.b2 * z1 * z1) / (1.0 - k.c1 * z1 - k.c2 * z1 * z1);
}

inline double maxAbsDifference(const Signal& a, const Signal& b) {
    double m = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? m : INFINITY;
}

inline bool allFinite(const Signal& x) {
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

inline double channelRms(const Signal& x, int c) {
    double s = 0.0;
    for (size_t n = 0; n < x.size() / 2; ++n) s += x[2 * n + c] * x[2 * n + c];
    return std::sqrt(s / static_cast<double>(x.size() / 2));
}

}  // namespace quiramo::test
