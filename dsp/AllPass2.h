#pragma once
// Second-order all-pass sections, the building block of the phase-splitting network that
// the matrix decoders run every input through.

#include "dsp/Sections.h"

namespace quiramo::dsp {

// A second-order all-pass whose phase passes −180° at centreHz, with sharpness q (a low q
// spreads the phase turn over a wide band). It is the analogue section
//     (s² − (w/q)·s + w²) / (s² + (w/q)·s + w²),  w = 2π·centreHz,
// taken through the bilinear transform prewarped at the centre, so that the −180° point
// lands on centreHz exactly. In the toolkit's convention the section is
//     y = k2·x + k1·x[n−1] + x[n−2] − k1·y[n−1] − k2·y[n−2],
// i.e. b0 = k2, b1 = k1, b2 = 1, c1 = −k1, c2 = −k2.
Section allPass2Hz(double centreHz, double q, double rateHz);

}  // namespace quiramo::dsp
