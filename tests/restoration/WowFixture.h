#pragma once
// A synthetic needle-drop with tonearm-sway wow, made in code and the same on every run, and
// the measurement of the pitch wobble of its pilot tone.
//
// The arm swings about its pivot once per revolution. Along the groove the swing pulls the
// stylus ahead and lets it fall back, so the programme passes under it faster and slower by
// the relative amount sway / groove diameter; across the groove it leans the stylus towards
// one wall and then the other, so the balance between the channels swings with it. In this
// fixture the right channel grows while the pitch is high and the left one while it is low,
// and the pitch runs fastest where the balance leans furthest: the coupling the correction
// assumes when it turns the balance swing into extra frames.
//
// Programme: high-passed noise (a common part and a weaker decorrelated part per channel)
// carrying the groove's top octaves that the detector reads, a 440 Hz tone, and a steady
// pilot tone whose wobble is measured. The whole programme is read at the warped groove
// position (the noise through cubic interpolation, the tones exactly), then the balance
// swing is applied. Samples are 24-bit integer-scaled.

#include <cstdint>
#include <vector>

namespace quiramo::test {

struct NeedleDropRecipe {
    double frameRate = 44100.0;
    double rpm = 100.0 / 3.0;
    double seconds = 30.0;
    bool wow = true;      // false: a steady groove (no pitch wobble, no balance swing)
    double swayMm = 1.0;  // tonearm sway amplitude
    double startDiameterMm = 300.0;
    double stopDiameterMm = 120.0;
    double balanceSwing = 0.06;  // relative gain swing of each channel (±0.5 dB)
    double pilotHz = 1000.0;
    double noiseLevel = 0.05;  // rms of the common noise, relative to full scale
    double sideLevel = 0.3;    // decorrelated noise, relative to the common noise
    uint64_t seed = 1;
};

struct NeedleDrop {
    uint64_t frames = 0;
    std::vector<double> stereo;  // interleaved L, R
};

NeedleDrop makeNeedleDrop(const NeedleDropRecipe& recipe);

// A steady tone, the same in both channels: a groove with neither wobble nor balance swing.
NeedleDrop makeSteadyTone(double frameRate, double seconds, double hz);

// The pitch wobble of the pilot tone in L + R, as the rms deviation of its frequency from
// its mean over the track, in per cent of the pilot frequency. The frequency is read every
// 10 ms from the phase of the tone, demodulated and low-passed at 10 Hz (wow, not flutter);
// `skipSeconds` at each end are left out (filter edges, and the corrected track's tail).
double pilotWobblePercent(const std::vector<double>& stereo, uint64_t frames, double frameRate,
                          double pilotHz, double skipSeconds);

}  // namespace quiramo::test
