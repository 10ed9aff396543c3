#include "dsp/KWeighting.h"

#include <cmath>
#include <numbers>

namespace quiramo::dsp {

// Both are the bilinear transform of their analogue prototype with the corner prewarped,
// K = tan(π·f0/fs), normalised by a0 = 1 + K/Q + K². The feedback terms are the negated
// denominator terms 2(K² − 1)/a0 and (1 − K/Q + K²)/a0.

Section kWeightingShelf(double rateHz) {
    const double f0 = 1682.0;  // Hz
    const double q = 1.0 / std::numbers::sqrt2;
    const double vh = std::pow(10.0, 4.0 / 20.0);
    const double vb = std::pow(10.0, 2.0 / 20.0);
    const double k = std::tan(std::numbers::pi * f0 / rateHz);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            -(2.0 * (k * k - 1.0) / a0), -((1.0 - k / q + k * k) / a0)};
}

Section kWeightingHighPass(double rateHz) {
    const double f0 = 38.0;  // Hz
    const double q = 0.5;
    const double k = std::tan(std::numbers::pi * f0 / rateHz);
    const double a0 = 1.0 + k / q + k * k;
    return {1.0 / a0, -2.0 / a0, 1.0 / a0, -(2.0 * (k * k - 1.0) / a0), -((1.0 - k / q + k * k) / a0)};
}

}  // namespace quiramo::dsp
