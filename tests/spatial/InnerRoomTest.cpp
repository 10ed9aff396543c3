#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "dsp/Design.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "spatial/Dispatcher.h"
#include "spatial/InnerRoom.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;
using test::kStageRates;

// The published coefficients per rate.
struct Row {
    double rate;
    double b0, a;           // own-channel high-pass, 530 Hz
    double g, q;            // cross low-pass, 1000 Hz
    size_t d;               // cross delay
    double rb, rf, re, rc;  // reverberation high-pass and low-pass
    size_t u, v;            // left and right reverberation delays
};
constexpr Row kTable[] = {
    {44100, 0.9633010892879788, 0.9272017776140402, 0.06661340372007263, 0.8667884394996352, 18, 0.9883274,
     0.97671134, 0.1659107, 0.6681786, 794, 882},
    {48000, 0.9664567256528063, 0.9329230491842609, 0.06152655044462871, 0.8769764629927569, 19, 0.9883274,
     0.97671134, 0.1659107, 0.6681786, 864, 960},
    {88200, 0.9813193389946383, 0.9629391320753141, 0.03441182321438735, 0.931184116890369, 35, 0.9941298,
     0.98828788, 0.0896606, 0.82067879, 1588, 1764},
    {96000, 0.9827453784941348, 0.965899606046072, 0.031706389159147565, 0.9366022079920614, 38, 0.9941298,
     0.98828788, 0.0896606, 0.82067879, 1728, 1920},
};

// The crossfeed written out frame by frame.
std::vector<double> referenceCrossfeed(const std::vector<double>& in, const Row& k) {
    const size_t frames = in.size() / 2;
    std::vector<double> out(in.size());
    double hl = 0, hr = 0, xl1 = 0, xr1 = 0;    // high-pass outputs and inputs
    double dl = 0, dr = 0, dxl1 = 0, dxr1 = 0;  // low-pass outputs and inputs
    for (size_t n = 0; n < frames; ++n) {
        const double l = in[2 * n], r = in[2 * n + 1];
        hl = k.b0 * (l - xl1) + k.a * hl;
        hr = k.b0 * (r - xr1) + k.a * hr;
        xl1 = l, xr1 = r;
        double DL = 0, DR = 0;
        if (n >= k.d) {
            const double pl = in[2 * (n - k.d)], pr = in[2 * (n - k.d) + 1];
            dl = k.g * (pl + dxl1) + k.q * dl;
            dr = k.g * (pr + dxr1) + k.q * dr;
            dxl1 = pl, dxr1 = pr;
            DL = dl, DR = dr;
        }
        out[2 * n] = 0.63 * l + 0.32 * hl + 0.45 * DR;
        out[2 * n + 1] = 0.63 * r + 0.32 * hr + 0.45 * DL;
    }
    return out;
}

// The reverberation written out with a whole working copy of the track, as it reads.
std::vector<double> referenceReverb(const std::vector<double>& stageOut, const Row& k) {
    const size_t frames = stageOut.size() / 2;
    std::vector<double> work = stageOut, out(stageOut.size(), 0.0);
    double aL = 0, wL1 = 0, tL = 0, aR = 0, wR1 = 0, tR = 0;
    for (size_t n = 0; n < frames; ++n) {
        double TL = 0, TR = 0;
        if (n >= k.u) {
            const double w = work[2 * (n - k.u)];
            const double a = k.rb * (w - wL1) + k.rf * aL;
            tL = k.re * (a + aL) + k.rc * tL;
            aL = a, wL1 = w, TL = tL;
        }
        if (n >= k.v) {
            const double w = work[2 * (n - k.v) + 1];
            const double a = k.rb * (w - wR1) + k.rf * aR;
            tR = k.re * (a + aR) + k.rc * tR;
            aR = a, wR1 = w, TR = tR;
        }
        out[2 * n] = work[2 * n] + 0.4 * TL;
        out[2 * n + 1] = work[2 * n + 1] + 0.4 * TR;
        work[2 * n] += 0.4 * TR;
        work[2 * n + 1] += 0.4 * TL;
    }
    return out;
}

struct Ran {
    std::vector<double> crossfed, reverberated;
};

// Both operations in one stage, as the dispatcher runs them.
Ran run(double rate, const std::vector<double>& in, unsigned stage = 1) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, stage, kTypeIR, rate, in, 2, 2);
    Ran r;
    InnerRoom(job, stage);
    EXPECT_EQ(job.error, 0);
    r.crossfed = test::stageOutput(job, stage);
    InnerRoomReverb(job, stage);
    EXPECT_EQ(job.error, 0);
    r.reverberated = test::stageOutput(job, stage);
    return r;
}

TEST(InnerRoom, MatchesTheEquationsOnProgramme) {
    for (const Row& row : kTable) {
        for (unsigned stage : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(row.rate) + " stage " + std::to_string(stage));
            // Long enough for taps to recirculate several times.
            const std::vector<double> in = test::stereoProgramme(row.rate, 4 * row.v + 5000);
            const Ran r = run(row.rate, in, stage);
            const std::vector<double> crossfed = referenceCrossfeed(in, row);
            EXPECT_LE(test::maxDifference(r.crossfed, crossfed), 1.0);
            EXPECT_LE(test::maxDifference(r.reverberated, referenceReverb(crossfed, row)), 1.0);
        }
    }
}

// A left-only impulse through the crossfeed, measured against the closed forms of the
// corners: left 0.63 + 0.32·H530(f), right 0.45·H1000(f) delayed by the cross delay.
TEST(InnerRoom, CrossfeedFollowsItsCornersAndDelay) {
    for (const Row& row : kTable) {
        SCOPED_TRACE(row.rate);
        std::vector<double> in(2 * 8192, 0.0);
        in[0] = 1.0;
        const Ran r = run(row.rate, in);
        const std::vector<double> left = test::channel(r.crossfed, 2, 0),
                                  right = test::channel(r.crossfed, 2, 1);
        for (size_t n = 0; n < row.d; ++n) ASSERT_EQ(right[n], 0.0) << "frame " << n;
        EXPECT_NEAR(right[row.d], 0.45 * row.g, 1e-15) << "the low-passed impulse at 0.45 gain";
        EXPECT_NEAR(left[0], 0.63 + 0.32 * row.b0, 1e-12);
        const dsp::Section hp = dsp::highPass1Hz(530.0, row.rate), lp = dsp::lowPass1Hz(1000.0, row.rate);
        for (double hz : {20.0, 200.0, 530.0, 1000.0, 3000.0, 10000.0}) {
            const std::complex<double> wantLeft = 0.63 + 0.32 * dsp::response(hp, hz, row.rate);
            const std::complex<double> wantRight = 0.45 * dsp::response(lp, hz, row.rate);
            EXPECT_LT(std::abs(test::responseAt(left, hz, row.rate) - wantLeft), 2e-4) << hz << " Hz";
            EXPECT_LT(std::abs(test::responseAt(right, hz, row.rate, static_cast<double>(row.d)) - wantRight),
                      1e-3)
                << hz << " Hz";
        }
    }
}

// The reverberation alone on a left impulse: the impulse, then the first echo u frames
// later, 0.4 times the band-pass of the chain (180 Hz and 3 kHz as designed at 48 and
// 96 kHz; the same coefficients at 44.1 and 88.2 kHz move both corners by 44.1 / 48).
// The right channel's first echo needs the trip through the left chain and then the right
// one: u + v frames.
TEST(InnerRoom, ReverbEchoesAtItsDelaysWithItsBand) {
    for (const Row& row : kTable) {
        SCOPED_TRACE(row.rate);
        AudioFile job("/music/side.wav", false, false);
        std::vector<double> impulse(2 * (row.u + row.v + row.u + 10), 0.0);
        impulse[0] = 1.0;
        test::setUpStage(job, 1, kTypeIR, row.rate, impulse, 2, 2);
        std::copy(impulse.begin(), impulse.end(), job.audioBuf_1.begin());  // as if the crossfeed left it
        InnerRoomReverb(job, 1);
        const std::vector<double> out = test::stageOutput(job, 1);
        const std::vector<double> left = test::channel(out, 2, 0), right = test::channel(out, 2, 1);
        EXPECT_EQ(left[0], 1.0);
        for (size_t n = 1; n < row.u; ++n) ASSERT_EQ(left[n], 0.0) << n;
        EXPECT_NE(left[row.u], 0.0);
        for (size_t n = 0; n < row.u + row.v; ++n) ASSERT_EQ(right[n], 0.0) << n;
        EXPECT_NE(right[row.u + row.v], 0.0);

        const double scale = (row.rate == 44100.0 || row.rate == 88200.0) ? 44100.0 / 48000.0 : 1.0;
        const dsp::Section hp = dsp::highPass1Hz(180.0 * scale, row.rate),
                           lp = dsp::lowPass1Hz(3000.0 * scale, row.rate);
        // The first echo alone: frames u to u + v (the next echo, through the right chain,
        // comes back to the left only after u + v + u).
        const std::vector<double> echo(left.begin() + static_cast<long>(row.u),
                                       left.begin() + static_cast<long>(row.u + row.v + row.u));
        for (double hz : {50.0, 180.0, 1000.0, 3000.0, 8000.0}) {
            const std::complex<double> want =
                0.4 * dsp::response(hp, hz, row.rate) * dsp::response(lp, hz, row.rate);
            EXPECT_LT(std::abs(test::responseAt(echo, hz, row.rate) - want), 2e-3) << hz << " Hz";
        }
    }
}

// Through the whole enhancement the crossfed copy reaches the right chain 18 frames after
// the impulse, so at 44.1 kHz the right channel's first echo comes at 18 + 882 frames.
TEST(InnerRoom, WholeEnhancementEchoesRightAfterCrossDelayPlusRightDelay) {
    std::vector<double> in(2 * 3000, 0.0);
    in[0] = 1e6;
    const Ran r = run(44100, in);
    const std::vector<double> right = test::channel(r.reverberated, 2, 1);
    const std::vector<double> crossfedRight = test::channel(r.crossfed, 2, 1);
    for (size_t n = 0; n < 900; ++n) ASSERT_EQ(right[n], crossfedRight[n]) << n;
    EXPECT_GT(std::abs(right[900] - crossfedRight[900]), 1.0);
}

TEST(InnerRoom, SilenceStaysSilent) {
    const Ran r = run(96000, std::vector<double>(2 * 5000, 0.0));
    EXPECT_EQ(test::maxDifference(r.reverberated, std::vector<double>(2 * 5000, 0.0)), 0.0);
}

TEST(InnerRoom, ReverbWithoutMemoryLeavesTheCrossfeedOutput) {
    platform::ScopedMemoryLog log;
    AudioFile job("/music/side.wav", false, false);
    const std::vector<double> in = test::stereoProgramme(44100, 4000);
    test::setUpStage(job, 1, kTypeIR, 44100, in, 2, 2);
    InnerRoom(job, 1);
    const std::vector<double> crossfed = test::stageOutput(job, 1);
    setAllocationLimitForTesting(64);
    InnerRoomReverb(job, 1);
    setAllocationLimitForTesting(0);
    EXPECT_EQ(job.error, kErrorMemory);
    EXPECT_EQ(log.lines().back(), "<ERROR> Memory allocation");
    EXPECT_EQ(test::stageOutput(job, 1), crossfed);

    // Through the dispatcher the failure stops the stage with error 2.
    test::setUpStage(job, 1, kTypeIR, 44100, in, 2, 2);
    setAllocationLimitForTesting(64);
    StereoEnhancement(job, 1);
    setAllocationLimitForTesting(0);
    EXPECT_EQ(job.error, kErrorMemory);
}

TEST(InnerRoom, ConsistencyFailuresAssert) {
    AudioFile job("/music/side.wav", false, false);
    const std::vector<double> in(200, 1.0);
    test::setUpStage(job, 1, kTypeIR, 44100, in, 2, 6);
    EXPECT_EQ(test::assertionOf([&] { InnerRoom(job, 1); }), "The number of channels must be 2 in InnerRoom");
    EXPECT_EQ(test::assertionOf([&] { InnerRoomReverb(job, 1); }),
              "The number of channels must be 2 in InnerRoomReverb");
    test::setUpStage(job, 1, kTypeIR, 32000, in, 2, 2);
    EXPECT_EQ(test::assertionOf([&] { InnerRoomReverb(job, 1); }),
              "Unknown source frame rate in InnerRoomReverb");
    test::setUpStage(job, 1, kTypeQW, 44100, in, 2, 2);
    EXPECT_EQ(test::assertionOf([&] { InnerRoom(job, 1); }), "Unknown enhancement type 2 in InnerRoom");
}

}  // namespace
}  // namespace quiramo
