#pragma once
// Signals and a stage-ready job for the enhancement suites (restoration and spatial).
//
// The programme is stereo material on the 24-bit integer scale: noise coloured by a few
// low-order filters, partly shared between the channels and partly of each channel's own
// (so the channels are related but far from identical), plus steady tones: a bass note in
// both channels, mid tones in one channel each, and a treble tone. Deterministic from its
// seed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "record/AudioFile.h"

namespace quiramo::test {

inline constexpr double kFullScale24 = 8388608.0;

inline std::vector<double> programme(double rate, size_t frames, uint32_t seed = 7, double peak = 0.7) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> v(frames * 2);
    // One-pole colourings: a dark shared bed, and brighter private noise per channel.
    double shared = 0.0, privL = 0.0, privR = 0.0, lastR = 0.0;
    const double tau = 2.0 * std::numbers::pi / rate;
    for (size_t n = 0; n < frames; ++n) {
        shared = 0.97 * shared + 0.03 * white(gen);
        privL = 0.6 * privL + 0.4 * white(gen);
        const double rawR = white(gen);
        privR = 0.5 * rawR - 0.5 * lastR;  // a first difference: hiss-like, rising with frequency
        lastR = rawR;
        const double t = static_cast<double>(n);
        const double bass = 0.30 * std::sin(tau * 45.0 * t);
        const double treble = 0.08 * std::sin(tau * 9700.0 * t + 0.4);
        v[2 * n] = 2.0 * shared + 0.25 * privL + bass + 0.20 * std::sin(tau * 440.0 * t) + treble;
        v[2 * n + 1] = 1.6 * shared + 0.25 * privR + 0.8 * bass + 0.15 * std::sin(tau * 2750.0 * t + 1.0);
    }
    double maxAbs = 0.0;
    for (double x : v) maxAbs = std::fmax(maxAbs, std::fabs(x));
    const double scale = peak * kFullScale24 / maxAbs;
    for (double& x : v) x *= scale;
    return v;
}

// A steady sine on the 24-bit scale, `amplitude` a share of full scale.
inline std::vector<double> tone(double rate, size_t frames, double hz, double amplitudeL, double amplitudeR) {
    std::vector<double> v(frames * 2);
    for (size_t n = 0; n < frames; ++n) {
        const double s = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        v[2 * n] = amplitudeL * kFullScale24 * s;
        v[2 * n + 1] = amplitudeR * kFullScale24 * s;
    }
    return v;
}

// A job between the stages as the pipeline leaves it for stage 1: the stereo source in
// audioBuf_0 and a zero-filled output of `outChannels` channels in audioBuf_1, 24 bits.
inline void prepareStage1(AudioFile& job, uint64_t type, const std::vector<double>& stereo, double rate,
                          unsigned outChannels) {
    const size_t frames = stereo.size() / 2;
    job.filterType_1 = type;
    job.filterType_2 = 1;
    job.srcChannels = 2;
    job.dstChannels_1 = job.dstChannels_2 = outChannels;
    job.dstFrames = static_cast<uint32_t>(frames);
    job.dstFrameRate = rate;
    job.srcSampleBits = job.dstSampleBits = 24;
    job.error = 0;
    job.audioBuf_0.release();
    job.audioBuf_1.release();
    if (!job.audioBuf_0.allocate(stereo.size()) || !job.audioBuf_1.allocate(frames * outChannels))
        std::abort();
    for (size_t i = 0; i < stereo.size(); ++i) job.audioBuf_0[i] = stereo[i];
}

inline std::vector<double> stageOutput(const AudioFile& job) {
    return {job.audioBuf_1.begin(), job.audioBuf_1.end()};
}

// Amplitude and phase (radians, of a sine: x ≈ a·sin(ωn + φ)) of a tone in one lane, by a
// least-squares fit of a sine and a cosine over the frames given.
struct ToneFit {
    double amplitude;
    double phase;
};
inline ToneFit fitTone(const double* x, size_t stride, size_t frames, double hz, double rate) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate;
        const double s = std::sin(w), c = std::cos(w), v = x[n * stride];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += v * s;
        xc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;  // sine weight
    const double b = (xc * ss - xs * sc) / det;  // cosine weight
    return {std::hypot(a, b), std::atan2(b, a)};
}

// The phase of `lead` minus that of `lag` in degrees, within (−180, 180].
inline double phaseDifferenceDeg(const ToneFit& lead, const ToneFit& lag) {
    double d = (lead.phase - lag.phase) * 180.0 / std::numbers::pi;
    while (d <= -180.0) d += 360.0;
    while (d > 180.0) d -= 360.0;
    return d;
}

}  // namespace quiramo::test
