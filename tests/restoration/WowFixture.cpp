/*
 * Builds the synthetic needle-drop, the steady tone and the pilot-wobble measurement.
 * makeNeedleDrop draws three seeded noise tracks from one shared generator, in the order mid, left
 * side, right side, so one seed fixes all three. It reads those tracks and two tones at a groove
 * position that advances by one frame plus a once-per-revolution sway term, then applies opposite
 * gains to the two channels. pilotWobblePercent sums the channels and shifts the pilot to 0 Hz. It
 * low-passes the two quadrature tracks and turns their phase steps every 10 ms into a spread of
 * relative frequency.
 */
#include "tests/restoration/WowFixture.h"

#include <cmath>
#include <numbers>

#include "core/Progress.h"
#include "dsp/Design.h"
#include "dsp/Sections.h"

namespace quiramo::test {
namespace {

constexpr double kFullScale = 8388608.0;  // 24 bits
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// splitmix64: the same numbers on every platform, unlike the standard distributions.
struct Random {
    uint64_t state;
    double uniform() {  // in [-1, 1)
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // z >> 11 keeps 53 bits, a value in [0, 2^53). Times 2^-52 that is [0, 2), so subtracting
        // 1 gives [-1, 1), with z >> 11 = 2^52 mapping to 0.
        return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
    }
};

// White noise of the given rms, high-passed at 2 kHz (fourth order): the region of the
// tones stays clear, the top octaves stay full.
std::vector<double> noise(uint64_t n, double rms, double rate, Random& random) {
    std::vector<double> v(n);
    // The target rms holds before the high-pass; removing the band below 2 kHz leaves the returned
    // noise somewhat quieter.
    const double scale = rms * std::sqrt(3.0);  // uniform in ±a has rms a/√3
    for (double& x : v) x = scale * random.uniform();
    const dsp::Section hp = dsp::butterworthHighPass2Hz(2000.0, rate);
    const dsp::Section sections[] = {hp, hp};
    Progress none;
    dsp::cascade(sections, dsp::ConstLane(v.data(), 1), dsp::Lane{v.data(), 1}, n, dsp::Direction::forward,
                 none);
    return v;
}

// Catmull-Rom between v[i] and v[i + 1].
double cubic(const std::vector<double>& v, double position) {
    const auto i = static_cast<size_t>(position);
    const double t = position - static_cast<double>(i);
    // Reads v[i - 1] to v[i + 2], so position must be at least 1 and below v.size() - 2;
    // makeNeedleDrop keeps a margin for this.
    const double p0 = v[i - 1], p1 = v[i], p2 = v[i + 1], p3 = v[i + 2];
    // Catmull-Rom in nested form: t = 0 gives p1, and at t = 1 the bracket sums to 2 (p2 - p1),
    // giving p2, so the curve passes through the samples.
    return p1 +
           0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

}  // namespace

NeedleDrop makeNeedleDrop(const NeedleDropRecipe& recipe) {
    const double fs = recipe.frameRate;
    const auto frames = static_cast<uint64_t>(recipe.seconds * fs);
    // The groove runs at most sway / stop diameter ahead of the clock; room on both sides
    // for the interpolation.
    const uint64_t margin = 16;
    // The groove gains at most sway / stop diameter per frame, 1/120 ≈ 0.83 % with the defaults,
    // well inside the 5 % spare. 30 s at 44.1 kHz gives 1323000 + 66150 + 32 = 1389182 programme
    // frames.
    const uint64_t programme = frames + frames / 20 + 2 * margin;
    Random random{recipe.seed};
    const double a = recipe.noiseLevel * kFullScale;
    const std::vector<double> mid = noise(programme, a, fs, random);
    const std::vector<double> sideL = noise(programme, a * recipe.sideLevel, fs, random);
    const std::vector<double> sideR = noise(programme, a * recipe.sideLevel, fs, random);
    const double pilot = 0.1 * kFullScale;  // −20 dBFS
    const double tone = 0.05 * kFullScale;

    NeedleDrop out;
    out.frames = frames;
    out.stereo.resize(frames * 2);
    // One full swing takes fs · 60 / rpm frames: 79380 at 33⅓ rpm and 44.1 kHz.
    const double revolutionsPerFrame = recipe.rpm / 60.0 / fs;
    // Starting at the margin keeps the first interpolation read, v[margin - 1], inside the track.
    double groove = static_cast<double>(margin);  // programme position under the stylus, in frames
    for (uint64_t n = 0; n < frames; ++n) {
        const double swing = recipe.wow ? std::sin(kTwoPi * revolutionsPerFrame * static_cast<double>(n)) : 0.0;
        const double diameter = recipe.startDiameterMm - (recipe.startDiameterMm - recipe.stopDiameterMm) *
                                                           static_cast<double>(n) /
                                                           static_cast<double>(frames);
        // The tones are evaluated at this warped time rather than at n / fs, so their pitch
        // follows the groove speed with no interpolation error.
        const double t = (groove - static_cast<double>(margin)) / fs;  // programme time
        const double tones =
            pilot * std::sin(kTwoPi * recipe.pilotHz * t) + tone * std::sin(kTwoPi * 440.0 * t);
        const double m = cubic(mid, groove);
        const double left = m + cubic(sideL, groove) + tones;
        const double right = m + cubic(sideR, groove) + tones;
        // With swing = 1 and a balance swing of 0.06, left is scaled by 0.94 and right by 1.06
        // while the groove advances fastest below.
        out.stereo[2 * n] = (1.0 - recipe.balanceSwing * swing) * left;
        out.stereo[2 * n + 1] = (1.0 + recipe.balanceSwing * swing) * right;
        // With 1 mm sway at 300 mm and swing = 1 the groove gains 1/300 frame per frame, a pitch
        // 0.33 % high; at 120 mm it is 0.83 %. With wow off the step is exactly 1.
        groove += 1.0 + recipe.swayMm / diameter * swing;
    }
    return out;
}

NeedleDrop makeSteadyTone(double frameRate, double seconds, double hz) {
    NeedleDrop out;
    out.frames = static_cast<uint64_t>(seconds * frameRate);
    out.stereo.resize(out.frames * 2);
    for (uint64_t n = 0; n < out.frames; ++n) {
        const double x = 0.25 * kFullScale * std::sin(kTwoPi * hz * static_cast<double>(n) / frameRate);
        out.stereo[2 * n] = x;
        out.stereo[2 * n + 1] = x;
    }
    return out;
}

double pilotWobblePercent(const std::vector<double>& stereo, uint64_t frames, double frameRate,
                          double pilotHz, double skipSeconds) {
    std::vector<double> i(frames), q(frames);
    for (uint64_t n = 0; n < frames; ++n) {
        // The tones reach the two channels with gains (1 − b·s) and (1 + b·s), which sum to 2, so
        // the balance swing cancels from the pilot in this sum.
        const double x = stereo[2 * n] + stereo[2 * n + 1];
        const double w = kTwoPi * pilotHz * static_cast<double>(n) / frameRate;
        i[n] = x * std::cos(w);
        // Multiplying by e^(−jw) moves the pilot to 0 Hz. The 440 Hz tone lands 560 Hz away and
        // the noise above 2 kHz at least 1 kHz away, where the 10 Hz low-pass removes them.
        q[n] = -x * std::sin(w);
    }
    const dsp::Section lp = dsp::butterworthLowPass2Hz(10.0, frameRate);
    const dsp::Section sections[] = {lp, lp};
    std::vector<double> scratch(frames);
    Progress none;
    for (std::vector<double>* v : {&i, &q}) {
        dsp::zeroPhase(sections, dsp::ConstLane(v->data(), 1), dsp::Lane{scratch.data(), 1},
                       dsp::Lane{v->data(), 1}, frames, none);
    }
    // 441 frames at 44.1 kHz, 960 at 96 kHz.
    const auto hop = static_cast<uint64_t>(frameRate / 100.0);
    const auto skip = static_cast<uint64_t>(skipSeconds * frameRate);
    std::vector<double> deviation;
    double previous = std::atan2(q[skip], i[skip]);
    for (uint64_t n = skip + hop; n + skip < frames; n += hop) {
        const double phase = std::atan2(q[n], i[n]);
        double step = phase - previous;
        // Wraps the step into [−π, π]: a raw step of 6.0 rad becomes 6.0 − 2π ≈ −0.28.
        step -= kTwoPi * std::round(step / kTwoPi);
        previous = phase;
        // Frequency offset from the pilot over the hop, relative to the pilot.
        deviation.push_back(step / kTwoPi / (static_cast<double>(hop) / frameRate) / pilotHz);
    }
    double mean = 0.0;
    for (double d : deviation) mean += d;
    mean /= static_cast<double>(deviation.size());
    double sum = 0.0;
    for (double d : deviation) sum += (d - mean) * (d - mean);
    // Population standard deviation, divided by the count rather than count − 1, in per cent;
    // subtracting the mean removes any steady offset.
    return 100.0 * std::sqrt(sum / static_cast<double>(deviation.size()));
}

}  // namespace quiramo::test
