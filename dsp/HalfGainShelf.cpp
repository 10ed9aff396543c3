#include "dsp/HalfGainShelf.h"

#include <cmath>

#include "dsp/Design.h"

namespace quiramo::dsp {

Section lowShelfHalfGain2Hz(double cornerHz, double rateHz, double gainDb, double q) {
    // H(s) = A·(s² + √A/q·s + A) / (A·s² + √A/q·s + 1) with s normalised to the corner and
    // A the square root of the linear gain: A² at DC, A at the corner, 1 far above. In the
    // ascending order bilinearSecondOrder takes: numerator A², A·√A/q, A; denominator
    // 1, √A/q, A.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double r = std::sqrt(a);
    return bilinearSecondOrder(a * a, a * r / q, a, 1.0, r / q, a, prewarpHz(cornerHz, rateHz));
}

}  // namespace quiramo::dsp
