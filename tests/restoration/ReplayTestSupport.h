#pragma once
// What the replay equalisation tests share: a job set up between the stages, programme-like
// stereo material at 24-bit scale, impulse responses taken through an operation, and the
// spectrum of a response at any frequency.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/Assert.h"
#include "record/AudioFile.h"

namespace quiramo::test {

inline constexpr double kFullScale24 = 8388608.0;
inline constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000};

// A job at stage 1 with a stereo source of `frames` frames and a zero-filled output of
// `outChannels`, the restoration stages of the phonograph chain switched off.
struct StageJob {
    AudioFile job{"/music/side.wav", false, false};

    StageJob(uint64_t type, uint32_t rate, uint32_t frames, uint32_t outChannels = 2) {
        job.filterType_1 = type;
        job.filterType_2 = 1;
        job.srcChannels = 2;
        job.dstChannels_1 = outChannels;
        job.dstChannels_2 = outChannels;
        job.dstFrames = frames;
        job.dstFrameRate = rate;
        job.dstSampleBits = 24;
        job.useGainRanging = job.useCartridgeBalance = job.useDiscEchoRemoval = false;
        job.useWowCorrection = job.usePhlux2ResponseCorrection = job.useLpDistortionCancel = false;
        job.phonographPopClick = 1;
        job.phonographScratch = 1;
        job.useKestrelOne = job.useHumFilter = false;
        job.popClickCD4 = 1;
        job.useKestrelOneCD4 = job.useHumFilterCD4 = false;
        job.phonographRegime = 1;
        job.useRumbleFilter = job.useRumbleFilterCD4 = false;
        EXPECT_TRUE(job.audioBuf_0.allocate(size_t{frames} * 2));
        EXPECT_TRUE(job.audioBuf_1.allocate(size_t{frames} * outChannels));
    }

    void setSource(const std::vector<double>& stereo) {
        for (size_t i = 0; i < stereo.size(); ++i) job.audioBuf_0[i] = stereo[i];
    }
    std::vector<double> output() const { return {job.audioBuf_1.begin(), job.audioBuf_1.end()}; }
    // Channel c of the output.
    std::vector<double> channel(uint32_t c) const {
        std::vector<double> v;
        for (size_t i = c; i < job.audioBuf_1.size(); i += job.dstChannels_1) v.push_back(job.audioBuf_1[i]);
        return v;
    }
};

// Programme-like stereo at 24-bit scale: in each channel its own noise, low-passed and
// high-passed into a music-like slope, plus tones that differ between the channels (a
// subsonic warp, bass, mid and treble), peaking near −8 dBFS. Deterministic by seed.
inline std::vector<double> programme(uint32_t rate, uint32_t frames, uint32_t seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<double> v(size_t{frames} * 2);
    const double pi = std::numbers::pi;
    const double tones[2][4] = {{3.0, 63.0, 1000.0, 9000.0}, {4.5, 110.0, 2500.0, 15000.0}};
    for (int c = 0; c < 2; ++c) {
        double lp = 0.0, prev = 0.0, hp = 0.0;
        const double a = std::exp(-2.0 * pi * 2000.0 / rate);  // 2 kHz one-pole: a music-like slope
        for (uint32_t n = 0; n < frames; ++n) {
            lp = (1.0 - a) * white(gen) + a * lp;
            hp = 0.999 * hp + lp - prev;  // no DC
            prev = lp;
            double x = 0.5 * hp;
            for (int k = 0; k < 4; ++k) x += 0.08 * std::sin(2.0 * pi * tones[c][k] * n / rate + c);
            v[2 * size_t{n} + c] = x * kFullScale24;
        }
    }
    return v;
}

// The response of a sequence h (one sample per frame at `rate`) at `hz`: Σ h[n]·e^(−jωn),
// with n counted from `origin`.
inline std::complex<double> spectrumAt(const std::vector<double>& h, double hz, double rate,
                                       size_t origin = 0) {
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (size_t n = origin; n < h.size(); ++n) {
        sum += h[n] * phasor;
        phasor *= step;
    }
    phasor = 1.0;
    for (size_t n = origin; n-- > 0;) {
        phasor /= step;
        sum += h[n] * phasor;
    }
    return sum;
}

inline double dB(std::complex<double> h) {
    return 20.0 * std::log10(std::abs(h));
}

// Log-spaced frequencies from 20 Hz to 20 kHz, `perOctave` to the octave.
inline std::vector<double> audioBand(int perOctave = 12) {
    std::vector<double> f;
    const int steps = static_cast<int>(std::round(std::log2(1000.0) * perOctave));
    for (int k = 0; k <= steps; ++k) f.push_back(20.0 * std::pow(2.0, static_cast<double>(k) / perOctave));
    f.back() = 20000.0;
    return f;
}

// The assertion text a call raises, or "" if none.
template <typename Call>
std::string assertionOf(Call call) {
    try {
        call();
    } catch (const platform::AssertionError& e) {
        return e.what();
    }
    return "";
}

}  // namespace quiramo::test
