#pragma once
// The fixed replay equalisation curves: the phonograph replay curves, CD de-emphasis, the
// rumble filter, the RIAA recording curve (anti-EQ) and the tape replay-standard conversions.
//
// Every phonograph and tape curve is the same pair of first-order sections per channel,
// each with a direct path beside it:
//
//     bass:    q1[n] = p1·q1[n−1] + b0·x[n] + b1·x[n−1]      U[n] = g0·x[n] + G1·q1[n]
//     treble:  q2[n] = p2·q2[n−1] + d0·U[n] + d1·U[n−1]      y[n] = h0·U[n] + H1·q2[n]
//
// A section is a dsp::Section in the toolkit's convention with the pole as the added
// feedback term: {b0, b1, 0, p, 0}. A low-pass has b1 = b0, a high-pass b1 = −b0.
//
// The numbers are the curves' own and are kept digit for digit: several numerators are
// tuned values rather than the plain bilinear ones, and the gains differ between the base
// rates (44.1 and 48 kHz) and the high rates (88.2 and 96 kHz). Do not round or re-derive
// them; the tests measure what they give against each curve's closed form.

#include <cstdint>

#include "dsp/Design.h"
#include "dsp/Sections.h"

namespace quiramo::restoration {

using dsp::PerRate;
using dsp::StageRate;

// ---- Phonograph curves and CD de-emphasis ------------------------------------------------

// The first-order sections the curves are built from, named by their use and corner.
enum class CurveSection : uint8_t {
    none,    // no section (its weight is 0); runs as silence
    LS50,    // bass shelf, pole at 50 Hz, tuned numerator
    LP16,    // low-pass 16 Hz: the displacement and ceramic integrator
    LP3138,  // low-pass 3138 Hz: CD de-emphasis
    HP50,    // high-pass 50.04 Hz: strain-gauge cartridges
    T75,     // treble low-pass 2122 Hz (75 µs)
    T50,     // treble low-pass 3183 Hz (50 µs)
    T100,    // treble low-pass 1592 Hz (100 µs)
    T25,     // treble low-pass 6366 Hz (25 µs)
    H75,     // treble high-pass 2122 Hz (75 µs), for the cartridge curves P1 to P3
};

// The section at a stage rate.
dsp::Section curveSection(CurveSection section, StageRate rate);

// One phonograph curve (or CD de-emphasis): its two sections and the weights of the direct
// and the filtered path of each, per stage rate.
struct ReplayCurve {
    uint64_t type;
    CurveSection bass;
    PerRate<double> g0;
    PerRate<double> G1;
    CurveSection treble;
    PerRate<double> h0;
    PerRate<double> H1;
};

// The curve of a phonograph replay type or of CD de-emphasis; nullptr for any other type.
// (The CD-4 types replay through the A1 curve: ask for kTypePA1.)
const ReplayCurve* replayCurve(uint64_t type);

// The rumble filter: a second-order high-pass at 19 Hz, Q 0.8, in the biquad convention.
const dsp::Section& rumbleFilter(StageRate rate);

// Mixing of the equalised pair (L, R): L' = m[0]·L + m[1]·R, R' = m[2]·L + m[3]·R.
struct ChannelRegime {
    double m[4];
};
// Regimes 1 stereo, 2 (L + R)/2 on both, 3 the 0.75/0.25 blend, 4 (L − R)/2 on both;
// nullptr for any other value.
const ChannelRegime* channelRegime(int regime);

// ---- RIAA recording curve (anti-EQ) ------------------------------------------------------

// Per channel: I = k·x; w[n] = l·w[n−1] + g·(I[n] − I[n−1]); J = e·I + d·w (treble rise);
// z[n] = u·z[n−1] + o·(J[n] − J[n−1]); y = 0.1·J + 0.9·z (bass cut under the 500 Hz turnover).
struct RiaaRecording {
    double k;  // input gain
    double d;  // treble shelf: weight of the high-passed path
    double e;  //               weight of the direct path
    double g;  // treble high-pass numerator
    double l;  // treble pole (15 kHz at the base rates, 30 kHz at the high rates)
    double u;  // 500 Hz high-pass pole
    double o;  // 500 Hz high-pass numerator
};
const RiaaRecording& riaaRecording(StageRate rate);

// ---- Tape replay-standard conversions ----------------------------------------------------

enum class TapeSection : uint8_t {
    LP19_9,  // low-pass 19.9 Hz
    HP50,    // high-pass 50 Hz (3180 µs)
    HP3183,  // high-pass 3183 Hz (50 µs)
    HP4547,  // high-pass 4547 Hz (35 µs)
    HP2274,  // high-pass 2274 Hz (70 µs)
};
dsp::Section tapeSection(TapeSection section, StageRate rate);

// The same two-section structure as the phonograph curves, with rate-independent weights.
struct TapeCurve {
    uint64_t type;
    TapeSection bass;
    double g0, G1;
    TapeSection treble;
    double h0, H1;
};
// The curve of a tape type; nullptr for any other type.
const TapeCurve* tapeCurve(uint64_t type);

}  // namespace quiramo::restoration
