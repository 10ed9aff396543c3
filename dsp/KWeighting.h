#pragma once
// The two sections of the loudness meter's K-weighting, designed for any frame rate from
// our own bilinear formulas, in the toolkit's convention (feedback terms added).

#include "dsp/Sections.h"

namespace quiramo::dsp {

// The first stage: a second-order high shelf at 1682 Hz (Q 1/√2), +4 dB at high
// frequencies and +2 dB at the corner.
Section kWeightingShelf(double rateHz);
// The second stage: a second-order high pass at 38 Hz (Q 0.5).
Section kWeightingHighPass(double rateHz);

}  // namespace quiramo::dsp
