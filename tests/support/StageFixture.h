#pragma once
// What the enhancement-stage suites share: programme-like stereo material at 24-bit scale,
// a job record set up for one stage the way the pipeline leaves it, the assertion text a
// call raises, and the response of a filtered impulse at one frequency.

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
inline constexpr double kStageRates[] = {44100.0, 48000.0, 88200.0, 96000.0};

// Decorrelated stereo programme, interleaved: in each channel its own noise through a
// two-pole band-pass-ish colouring (louder in the bass and mids, like music), plus tones
// some of which are shared, some antiphase, some in one channel only: 20, 50, 60, 440,
// 1000 and 6000 Hz. Peaks stay near −3 dBFS at 24 bits. Deterministic.
inline std::vector<double> stereoProgramme(double rate, size_t frames, uint32_t seed = 7) {
    std::vector<double> v(frames * 2);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const double twoPi = 2.0 * std::numbers::pi;
    double lowL = 0.0, lowR = 0.0, bandL = 0.0, bandR = 0.0;
    const double lowPole = std::exp(-twoPi * 200.0 / rate);
    const double bandPole = std::exp(-twoPi * 2000.0 / rate);
    for (size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        lowL = lowPole * lowL + (1.0 - lowPole) * white(gen);
        lowR = lowPole * lowR + (1.0 - lowPole) * white(gen);
        bandL = bandPole * bandL + (1.0 - bandPole) * white(gen);
        bandR = bandPole * bandR + (1.0 - bandPole) * white(gen);
        const double shared = 0.08 * std::sin(twoPi * 20.0 * t) + 0.05 * std::sin(twoPi * 440.0 * t + 0.3);
        const double anti = 0.06 * std::sin(twoPi * 50.0 * t) + 0.04 * std::sin(twoPi * 1000.0 * t);
        const double l = 1.2 * lowL + 0.5 * bandL + shared + anti + 0.03 * std::sin(twoPi * 60.0 * t) +
                         0.02 * std::sin(twoPi * 6000.0 * t);
        const double r = 1.2 * lowR + 0.5 * bandR + shared - anti + 0.03 * std::sin(twoPi * 60.0 * t + 1.0);
        v[2 * n] = std::round(0.5 * kFullScale24 * l);
        v[2 * n + 1] = std::round(0.5 * kFullScale24 * r);
    }
    return v;
}

// A stage as the pipeline leaves it before the dispatcher runs: the stage input holds
// `input` (inChannels per frame), the stage output is zero-filled with outChannels, and the
// other stage's type is None.
inline void setUpStage(AudioFile& job, unsigned stage, uint64_t type, double rate,
                       const std::vector<double>& input, uint32_t inChannels, uint32_t outChannels) {
    const size_t frames = input.size() / inChannels;
    job.dstFrames = static_cast<uint32_t>(frames);
    job.dstFrameRate = rate;
    job.dstSampleBits = 24;
    job.error = 0;
    job.audioBuf_0.release();
    job.audioBuf_1.release();
    job.audioBuf_2.release();
    if (stage == 1) {
        job.filterType_1 = type;
        job.filterType_2 = 1;
        job.srcChannels = inChannels;
        job.dstChannels_1 = job.dstChannels_2 = outChannels;
        (void)job.audioBuf_0.allocate(input.size());
        (void)job.audioBuf_1.allocate(frames * outChannels);
        std::copy(input.begin(), input.end(), job.audioBuf_0.begin());
    } else {
        job.filterType_1 = 1;
        job.filterType_2 = type;
        job.srcChannels = 2;
        job.dstChannels_1 = inChannels;
        job.dstChannels_2 = outChannels;
        (void)job.audioBuf_1.allocate(input.size());
        (void)job.audioBuf_2.allocate(frames * outChannels);
        std::copy(input.begin(), input.end(), job.audioBuf_1.begin());
    }
}

inline std::vector<double> contents(const SampleBuffer& b) {
    return {b.begin(), b.end()};
}

// The stage output of a job set up by setUpStage.
inline std::vector<double> stageOutput(const AudioFile& job, unsigned stage) {
    return contents(stage == 1 ? job.audioBuf_1 : job.audioBuf_2);
}

// One channel of an interleaved buffer.
inline std::vector<double> channel(const std::vector<double>& v, size_t channels, size_t c) {
    std::vector<double> out(v.size() / channels);
    for (size_t n = 0; n < out.size(); ++n) out[n] = v[n * channels + c];
    return out;
}

// Stereo from two channels.
inline std::vector<double> interleave(const std::vector<double>& l, const std::vector<double>& r) {
    std::vector<double> v(2 * l.size());
    for (size_t n = 0; n < l.size(); ++n) {
        v[2 * n] = l[n];
        v[2 * n + 1] = r[n];
    }
    return v;
}

// The largest absolute difference of two equally long sequences.
inline double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? worst : INFINITY;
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

// Σ x[n]·e^(−jω(n − origin)) over a sequence: the response at `hz` of a system whose
// impulse (of height `height`) was at `origin`.
inline std::complex<double> responseAt(const std::vector<double>& x, double hz, double rate,
                                       double origin = 0.0, double height = 1.0) {
    // The phasor turns by a fixed step per sample and is set exactly every 1024 samples, so
    // a second-long impulse response costs no sine per sample.
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const std::complex<double> turn = std::polar(1.0, -w);
    std::complex<double> phasor;
    for (size_t n = 0; n < x.size(); ++n) {
        if (n % 1024 == 0) phasor = std::polar(1.0, -w * (static_cast<double>(n) - origin));
        sum += x[n] * phasor;
        phasor *= turn;
    }
    return sum / height;
}

// RMS of a sequence from frame `from` on.
inline double rms(const std::vector<double>& x, size_t from = 0) {
    double sum = 0.0;
    for (size_t n = from; n < x.size(); ++n) sum += x[n] * x[n];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// A sine in both channels of a stereo buffer, the right one multiplied by `rightSign`
// (1: mono, −1: antiphase), at 24-bit scale.
inline std::vector<double> stereoTone(double rate, size_t frames, double hz, double amplitude,
                                      double rightSign) {
    std::vector<double> v(2 * frames);
    for (size_t n = 0; n < frames; ++n) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        v[2 * n] = x;
        v[2 * n + 1] = rightSign * x;
    }
    return v;
}

}  // namespace quiramo::test
