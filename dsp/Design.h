#pragma once
// Section designs in the toolkit's sign convention (feedback terms added), and the four
// stage rates with their per-rate tables.
//
// Where a coefficient table is given to us, it is copied exactly and carries its corner in
// a comment; these designs compute only what is not given (a rate missing from a table)
// and let the tests hold a given table against a closed form. Frequencies are in Hz, time
// constants in microseconds, gains in dB, as the names say.

#include <array>
#include <cstdint>
#include <optional>

#include "dsp/Sections.h"

namespace quiramo::dsp {

// ---- The four stage rates ---------------------------------------------------------------

enum class StageRate : uint8_t { r44100, r48000, r88200, r96000 };

// The stage rate of a frame rate, or nothing for a rate no stage runs at.
std::optional<StageRate> stageRate(uint32_t frameRateHz);
double stageRateHz(StageRate r);

// A value per stage rate, picked once per call: table[rate].
template <typename T>
struct PerRate {
    std::array<T, 4> values;
    const T& operator[](StageRate r) const { return values[static_cast<size_t>(r)]; }
};

// ---- Bilinear transform ---------------------------------------------------------------

// tan(π·f/fs): the prewarped analogue frequency (over 2·fs) that the bilinear transform maps
// onto f exactly.
double prewarpHz(double cornerHz, double rateHz);
// The corner frequency of a time constant τ: 1 / (2π·τ).
double cornerOfTimeConstantUs(double tauUs);

// First-order analogue H(s) = (n0 + n1·s/w) / (d0 + d1·s/w), with w the corner given as
// K = prewarpHz(corner, rate), through s = (1 − z⁻¹)/(1 + z⁻¹).
Section bilinearFirstOrder(double n0, double n1, double d0, double d1, double k);
// Second-order analogue H(s) = (n0 + n1·s + n2·s²) / (d0 + d1·s + d2·s²) with s normalised
// to the corner K as above.
Section bilinearSecondOrder(double n0, double n1, double n2, double d0, double d1, double d2, double k);

// ---- Designs ----------------------------------------------------------------------------

Section lowPass1Hz(double cornerHz, double rateHz);
Section highPass1Hz(double cornerHz, double rateHz);
// A first-order all-pass with its 90° point at cornerHz: H = (k1 + z⁻¹)/(1 + k1·z⁻¹).
Section allPass1Hz(double cornerHz, double rateHz);
// A first-order all-pass from its coefficient a: H = (a + z⁻¹)/(1 + a·z⁻¹).
Section allPass1(double a);
// A first-order shelf from its pole and zero time constants: H(s) = (1 + s·τz)/(1 + s·τp),
// each corner prewarped (unity gain at DC).
Section shelf1Us(double poleUs, double zeroUs, double rateHz);

Section butterworthLowPass2Hz(double cornerHz, double rateHz, double q = 0.7071067811865476);
Section butterworthHighPass2Hz(double cornerHz, double rateHz, double q = 0.7071067811865476);
// A notch: unity away from centreHz, zero at it, width set by q.
Section notchHz(double centreHz, double rateHz, double q);
// A second-order low shelf: gainDb below cornerHz, unity above.
Section lowShelf2Hz(double cornerHz, double rateHz, double gainDb, double q = 0.7071067811865476);
// A second-order band-pass with unity gain at its centre.
Section bandPass2Hz(double centreHz, double rateHz, double q);

}  // namespace quiramo::dsp
