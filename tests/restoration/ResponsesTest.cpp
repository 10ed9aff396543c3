// The responses drawn from the enhancements' own coefficients against what their stages
// measurably do to a track: the spectrum of the output over that of the input.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "measurement/Spectrum.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/HumRemoval.h"
#include "restoration/PhonographEQ.h"
#include "restoration/Responses.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;

std::vector<double> whiteNoise(size_t frames, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-0.25 * test::kFullScale24, 0.25 * test::kFullScale24);
    std::vector<double> v(2 * frames);
    for (double& x : v) x = std::round(d(gen));
    return v;
}

measurement::Spectrum spectrumOf(const std::vector<double>& v, double rate, double resolutionHz) {
    measurement::SpectrumOptions o;
    o.resolutionHz = resolutionHz;
    measurement::Spectrum s;
    Progress p = noProgress();
    EXPECT_TRUE(measurement::longTermSpectrum(v.data(), v.size() / 2, 2, rate, test::kFullScale24, o, s, p));
    return s;
}

// The phonograph chain's replay stage with the signal-dependent stages off, as a job would
// run it with only the curve, the rumble filter and hum removal switched on.
void replayOnly(AudioFile& job) {
    job.useGainRanging = job.useCartridgeBalance = job.useDiscEchoRemoval = false;
    job.useWowCorrection = job.useLpDistortionCancel = job.useKestrelOne = false;
    job.phonographPopClick = 1;
    job.phonographScratch = 1;
    job.phonographRegime = 1;
}

TEST(Responses, DrawnReplayResponseMatchesTheMeasuredOne) {
    struct Case {
        uint64_t type;
        bool rumble, hum, scratch;
    };
    // A1 plain; A1 with the rumble filter; the 78 curve H with the needle-scratch low-pass;
    // CD de-emphasis.
    const Case cases[] = {{kTypePA1, false, false, false},
                          {kTypePA1, true, false, false},
                          {kTypePH, true, false, true},
                          {kTypeCD, false, false, false}};
    for (const Case& c : cases) {
        for (double rate : test::kStageRates) {
            SCOPED_TRACE(std::string(displayName(c.type)) + (c.rumble ? " + rumble" : "") +
                         (c.scratch ? " + scratch" : "") + " at " + std::to_string(rate));
            AudioFile job("/music/side.wav", false, false);
            replayOnly(job);
            job.useRumbleFilter = c.rumble;
            job.useHumFilter = c.hum;
            job.phonographScratch = c.scratch ? 2 : 1;
            const std::vector<double> in = whiteNoise(static_cast<size_t>(6 * rate), 3);
            test::setUpStage(job, 1, c.type, rate, in, 2, 2);
            PhonographEQ(job, 1);
            ASSERT_EQ(job.error, 0u);
            const auto src = spectrumOf(in, rate, 1.0);
            const auto dst = spectrumOf(test::stageOutput(job, 1), rate, 1.0);
            const restoration::LinearResponse r = restoration::jobResponse(job, static_cast<uint32_t>(rate));
            ASSERT_TRUE(r.known);
            EXPECT_TRUE(r.notDrawn.empty());
            // Compared over the 60 dB below the response's highest point: deeper down the
            // window's leakage from the loud bass fills the measured spectrum in.
            double top = -1e9;
            for (double hz = 20.0; hz <= 20000.0; hz *= std::pow(2.0, 1.0 / 12))
                top = std::max(top, dsp::magnitudeDb(dsp::response(r.sections, hz, rate)));
            double worst = 0.0, worstHz = 0.0;
            for (double hz = 20.0; hz <= 20000.0; hz *= std::pow(2.0, 1.0 / 12)) {
                const double drawn = dsp::magnitudeDb(dsp::response(r.sections, hz, rate));
                if (drawn < top - 60.0) continue;
                for (size_t ch = 0; ch < 2; ++ch) {
                    const double measured = dst.levelDb(ch, hz) - src.levelDb(ch, hz);
                    if (std::abs(measured - drawn) > worst) worst = std::abs(measured - drawn), worstHz = hz;
                }
            }
            EXPECT_LT(worst, 0.5) << "at " << worstHz << " Hz";
        }
    }
}

TEST(Responses, A1IsTheRiaaReplayCurve) {
    // The drawn A1 response against the closed form of the replay curve (3180, 318, 75 µs),
    // relative to 1 kHz, as the curve's own figures have it.
    const auto riaaDb = [](double hz) {
        const double w = 2 * M_PI * hz;
        const std::complex<double> s(0, w);
        const auto h = (1.0 + s * 318e-6) / ((1.0 + s * 3180e-6) * (1.0 + s * 75e-6));
        return 20 * std::log10(std::abs(h));
    };
    AudioFile job("/music/side.wav", false, false);
    replayOnly(job);
    job.useRumbleFilter = false;
    for (double rate : test::kStageRates) {
        const auto r = restoration::enhancementResponse(job, kTypePA1, static_cast<uint32_t>(rate));
        const double at1k = dsp::magnitudeDb(dsp::response(r.sections, 1000.0, rate));
        for (double hz : {20.0, 100.0, 500.0, 2000.0, 10000.0, 20000.0}) {
            const double drawn = dsp::magnitudeDb(dsp::response(r.sections, hz, rate)) - at1k;
            EXPECT_NEAR(drawn, riaaDb(hz) - riaaDb(1000.0), 0.5) << hz << " Hz at " << rate;
        }
    }
}

TEST(Responses, HumRemovalNotchesShowInTheMeasuredDifference) {
    // 40 s of noise through the hum filter: at the product's resolution (0.05 Hz) the
    // measured difference sinks at least 40 dB at 50 and 60 Hz, as the drawn one does, and
    // stays flat between the notches.
    const double rate = 44100;
    const std::vector<double> in = whiteNoise(static_cast<size_t>(40 * rate), 5);
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, 1, kTypeHUM, rate, in, 2, 2);
    HumRemoval(job, 1);
    ASSERT_EQ(job.error, 0u);
    const double resolution = measurement::SpectrumOptions().resolutionHz;
    const auto src = spectrumOf(in, rate, resolution);
    const auto dst = spectrumOf(test::stageOutput(job, 1), rate, resolution);
    const auto r = restoration::enhancementResponse(job, kTypeHUM, 44100);
    for (double hz : {50.0, 60.0, 100.0, 120.0}) {
        EXPECT_LT(dsp::magnitudeDb(dsp::response(r.sections, hz, rate)), -100.0) << hz;
        for (size_t ch = 0; ch < 2; ++ch) {
            const double measured = dst.levelDb(ch, hz) - src.levelDb(ch, hz);
            EXPECT_LT(measured, -40.0) << hz << " Hz, channel " << ch;
        }
    }
    for (double hz : {40.0, 55.0, 80.0, 1000.0}) {
        const double drawn = dsp::magnitudeDb(dsp::response(r.sections, hz, rate));
        const double measured = dst.levelDb(0, hz) - src.levelDb(0, hz);
        EXPECT_NEAR(measured, drawn, 0.5) << hz;
    }
}

TEST(Responses, WhatHasNoFixedResponseIsSaid) {
    AudioFile job("/music/side.wav", false,
                  false);  // the chain's defaults: several signal-dependent stages on
    auto r = restoration::enhancementResponse(job, kTypePA1, 96000);
    EXPECT_TRUE(r.known);
    EXPECT_FALSE(r.notDrawn.empty());
    EXPECT_EQ(restoration::enhancementResponse(job, kTypeNO, 44100).sections.size(), 0u);
    EXPECT_TRUE(restoration::enhancementResponse(job, kTypeNO, 44100).known);
    EXPECT_FALSE(restoration::enhancementResponse(job, kTypeCN51, 44100).known);
    EXPECT_FALSE(restoration::enhancementResponse(job, kTypePA1, 22050).known);
    // Unlimiting: two 10 Hz high-passes, 3 dB each at the corner.
    r = restoration::enhancementResponse(job, kTypeUNL, 48000);
    ASSERT_TRUE(r.known);
    EXPECT_NEAR(dsp::magnitudeDb(dsp::response(r.sections, 10.0, 48000)), -6.02, 0.05);
}

}  // namespace
}  // namespace quiramo
