#pragma once
// The cassette decoder written out plainly, one loop per step, for the suites that check
// the decoder and the Cinema Surround sequence against it. It shares nothing with the
// decoder itself.

#include <cmath>
#include <cstddef>
#include <vector>

namespace quiramo::test {

inline size_t rateIndex(double rate) {
    return rate == 44100.0 ? 0 : rate == 48000.0 ? 1 : rate == 88200.0 ? 2 : 3;
}

// Cassette high-pass (p, b) per rate: y[n] = p·y[n−1] + b·(x[n] − x[n−1]).
inline constexpr double kCassetteP[] = {0.806251574764, 0.820678790829, 0.898471016327, 0.906347169019};
inline constexpr double kCassetteB[] = {0.903125787382, 0.910339395414, 0.949235508164, 0.95317358451};

// The band limiter, in place, with the number of samples it found above the threshold.
inline size_t limitLoop(std::vector<double>& band, double threshold, double rate) {
    const double q = std::pow(10.0, (192.0 / rate) / 20.0);
    double g = 1.0;
    size_t over = 0;
    for (double& y : band) {
        if (g < 1.0) g = g * q;
        if (std::fabs(y) > threshold) ++over;
        if (std::fabs(y) > threshold && threshold / std::fabs(y) < g) g = threshold / std::fabs(y);
        if (g < 1.0) {
            y = y * g;
        } else {
            g = 1.0;
        }
    }
    return over;
}

struct Decoded {
    std::vector<double> left, right;
    double threshold = 0;
    size_t limited = 0;  // band samples found above the threshold
};

inline Decoded referenceCassette(const std::vector<double>& left, const std::vector<double>& right,
                                 double rate) {
    const size_t r = rateIndex(rate);
    Decoded d;
    for (size_t n = 0; n < left.size(); ++n) {
        d.threshold = std::fmax(d.threshold, std::fmax(std::fabs(left[n]), std::fabs(right[n])));
    }
    d.threshold = 0.1 * d.threshold;
    for (const std::vector<double>* x : {&left, &right}) {
        std::vector<double> band(x->size());
        double x1 = 0, y1 = 0;
        for (size_t n = 0; n < x->size(); ++n) {
            band[n] = kCassetteP[r] * y1 + kCassetteB[r] * ((*x)[n] - x1);
            x1 = (*x)[n];
            y1 = band[n];
        }
        d.limited += limitLoop(band, d.threshold, rate);
        for (double& b : band) b = b * 0.5;
        std::vector<double>& out = x == &left ? d.left : d.right;
        out.resize(x->size());
        for (size_t n = 0; n < x->size(); ++n) out[n] = (*x)[n] - band[n];
    }
    return d;
}

}  // namespace quiramo::test
