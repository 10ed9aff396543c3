/*
 * Turns a centre frequency, q and rate into the coefficients of a bilinear all-pass section.
 */
#include "dsp/AllPass2.h"

#include <cmath>
#include <numbers>

namespace quiramo::dsp {

Section allPass2Hz(double centreHz, double q, double rateHz) {
    const double w = 2.0 * std::numbers::pi * centreHz / rateHz;
    const double alpha = std::sin(w) / (2.0 * q);
    const double k1 = -2.0 * std::cos(w) / (1.0 + alpha);
    const double k2 = (1.0 - alpha) / (1.0 + alpha);
    // The numerator mirrors the denominator, which gives unity gain at every frequency.
    return {k2, k1, 1.0, -k1, -k2};
}

}  // namespace quiramo::dsp
