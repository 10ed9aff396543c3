#pragma once
// A second-order low shelf that reaches half its gain (in dB) at the corner frequency: the
// poles sit a quarter of the gain below the corner and the zeros a quarter above it, so the
// shelf is symmetric about the corner on a log-frequency scale. Hum removal's bass
// compensation is this shape. (lowShelf2Hz of dsp/Design.h puts its poles at the corner
// instead.)

#include "dsp/Sections.h"

namespace quiramo::dsp {

// gainDb below cornerHz, gainDb / 2 at it, unity far above; q sets the steepness (0.5:
// no overshoot). Bilinear with the corner prewarped; feedback terms added.
Section lowShelfHalfGain2Hz(double cornerHz, double rateHz, double gainDb, double q);

}  // namespace quiramo::dsp
