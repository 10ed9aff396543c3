/*
 * Tests LatticeDelta, which splits stereo into mid and side, low-passes the side near 160 Hz, adds
 * 2.981 times that to the side, rebuilds left and right, and blends the result with the untouched
 * input. reference writes this out per frame with the published coefficient table. kBlends gives
 * the blend weights g and h for the LD, TQ and ZS1 types. The tests compare against reference,
 * measure the side transfer at several frequencies, check tone levels for mono and antiphase
 * input, and check logging and the assertions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "dsp/Design.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "spatial/LatticeDelta.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;
using test::kStageRates;

// The published side low-pass per rate (160 Hz).
struct Row {
    // A first-order low-pass: m = e·(s + s[n−1]) + d·m.
    double rate, e, d;
};
constexpr Row kTable[] = {
    {44100, 0.011303481165654728, 0.9774598014411536},
    {48000, 0.010413193155793463, 0.9792723507257841},
    {88200, 0.0056834951918209396, 0.9886663992930564},
    {96000, 0.005233450566265294, 0.989582475318754},
};

// Both filter states start at zero. For mono input the side is zero, so m stays zero and each
// output is (g + h)·input.
std::vector<double> reference(const std::vector<double>& in, const Row& k, double g, double h) {
    std::vector<double> out(in.size());
    double m = 0, s1 = 0;
    for (size_t n = 0; n < in.size() / 2; ++n) {
        const double l = in[2 * n], r = in[2 * n + 1];
        const double M = (l + r) / 2, s = (l - r) / 2;
        m = k.e * (s + s1) + k.d * m;
        s1 = s;
        // At DC the low-pass gives 2e / (1 − d) ≈ 1.003 at 44.1 kHz. The side is then lifted by 1
        // + 2.981·1.003 ≈ 3.99, about +12 dB.
        const double lifted = s + 2.981 * m;
        out[2 * n] = g * (M + lifted) + h * l;
        out[2 * n + 1] = g * (M - lifted) + h * r;
    }
    return out;
}

// Each call builds a fresh job, so no filter state or error carries between runs.
std::vector<double> run(uint64_t type, double rate, const std::vector<double>& in, unsigned stage = 1) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, stage, type, rate, in, 2, 2);
    LatticeDelta(job, stage);
    EXPECT_EQ(job.error, 0);
    return test::stageOutput(job, stage);
}

struct Blend {
    uint64_t type;
    double g, h;
};
// g + h = 1 in each blend, so mono passes at unity. For TQ and ZS1, antiphase bass gives
// 0.4125·3.99 + 0.5875 ≈ 2.23, about +7 dB.
constexpr Blend kBlends[] = {{kTypeLD, 1.0, 0.0}, {kTypeTQ, 0.4125, 0.5875}, {kTypeZS1, 0.4125, 0.5875}};

TEST(LatticeDelta, MatchesTheEquationsOnProgramme) {
    for (const Row& row : kTable) {
        const std::vector<double> in = test::stereoProgramme(row.rate, 20000);
        for (const Blend& b : kBlends) {
            SCOPED_TRACE(std::string(displayName(b.type)) + " at " + std::to_string(row.rate));
            // TQ runs in stage 2 and the others in stage 1, so both stage buffers are exercised.
            EXPECT_LE(test::maxDifference(run(b.type, row.rate, in, b.type == kTypeTQ ? 2 : 1),
                                          reference(in, row, b.g, b.h)),
                      1.0);
        }
    }
}

// Side transfer from an antiphase impulse: g·(1 + 2.981·H160(f)) + h, with H160 the
// closed-form 160 Hz low-pass; the published low-pass runs 0.3 % hot at DC.
TEST(LatticeDelta, SideLiftFollowsTheCornerAtEveryRate) {
    for (const Blend& b : kBlends) {
        for (double rate : kStageRates) {
            SCOPED_TRACE(std::string(displayName(b.type)) + " at " + std::to_string(rate));
            std::vector<double> in(2 * 65536, 0.0);
            in[0] = 1.0;
            // An antiphase impulse has zero mid and a side of exactly 1 at frame 0.
            in[1] = -1.0;
            const std::vector<double> out = run(b.type, rate, in);
            std::vector<double> side(65536);
            for (size_t n = 0; n < side.size(); ++n) side[n] = (out[2 * n] - out[2 * n + 1]) / 2.0;
            const dsp::Section lp = dsp::lowPass1Hz(160.0, rate);
            for (double hz : {5.0, 40.0, 160.0, 500.0, 2000.0, 15000.0}) {
                const std::complex<double> want = b.g * (1.0 + 2.981 * dsp::response(lp, hz, rate)) + b.h;
                const std::complex<double> got = test::responseAt(side, hz, rate);
                // A relative error under 0.4 % covers the 0.3 % DC excess.
                EXPECT_LT(std::abs(got - want) / std::abs(want), 0.004) << hz << " Hz";
            }
        }
    }
}

TEST(LatticeDelta, MonoPassesAndAntiphaseBassIsLifted) {
    struct Case {
        uint64_t type;
        double hz, rightSign, gainDb, toleranceDb;
    };
    const Case cases[] = {
        {kTypeLD, 20.0, 1.0, 0.0, 1e-9},    {kTypeTQ, 1000.0, 1.0, 0.0, 1e-9},
        {kTypeZS1, 80.0, 1.0, 0.0, 1e-9},   {kTypeLD, 20.0, -1.0, 12.0, 0.2},
        {kTypeTQ, 20.0, -1.0, 7.0, 0.2},    {kTypeZS1, 20.0, -1.0, 7.0, 0.2},
        {kTypeLD, 8000.0, -1.0, 0.0, 0.05}, {kTypeTQ, 8000.0, -1.0, 0.0, 0.05},
    };
    for (const Case& c : cases) {
        for (double rate : kStageRates) {
            SCOPED_TRACE(std::string(displayName(c.type)) + " " + std::to_string(c.hz) + " Hz sign " +
                         std::to_string(c.rightSign) + " at " + std::to_string(rate));
            // One second of tone; levels are taken over the second half only, after the low-pass
            // has settled.
            const size_t frames = static_cast<size_t>(rate);
            const std::vector<double> in = test::stereoTone(rate, frames, c.hz, 1e6, c.rightSign);
            const std::vector<double> out = run(c.type, rate, in);
            const size_t settled = frames / 2;
            for (size_t ch : {0u, 1u}) {
                const double db = 20.0 * std::log10(test::rms(test::channel(out, 2, ch), settled) /
                                                    test::rms(test::channel(in, 2, ch), settled));
                // At 8 kHz the low-pass has fallen far enough that the antiphase lift is within
                // 0.05 dB of none.
                EXPECT_NEAR(db, c.gainDb, c.toleranceDb) << "channel " << ch;
            }
        }
    }
}

TEST(LatticeDelta, OpensLikeEveryStageAndChecksItsInput) {
    platform::ScopedMemoryLog log;
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, 1, kTypeZS1, 48000, test::stereoProgramme(48000, 300), 2, 2);
    // A stale error of 1 must be cleared to 0 when the stage starts.
    job.error = 1;
    LatticeDelta(job, 1);
    EXPECT_EQ(job.error, 0);
    // Exactly one Info line naming the type, and the state column shows the name with "...".
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<Info>  QUERNWALD ZS1"});
    EXPECT_EQ(job.text(Column::state), "QUERNWALD ZS1...");

    const std::vector<double> in(200, 1.0);
    test::setUpStage(job, 1, kTypeLD, 44100, in, 2, 6);
    EXPECT_EQ(test::assertionOf([&] { LatticeDelta(job, 1); }),
              "The number of channels must be 2 in LatticeDelta");
    // Any other type would silence the track; it is refused instead.
    test::setUpStage(job, 1, kTypeQW, 44100, in, 2, 2);
    EXPECT_EQ(test::assertionOf([&] { LatticeDelta(job, 1); }), "Unknown enhancement type 2 in LatticeDelta");
}

}  // namespace
}  // namespace quiramo
