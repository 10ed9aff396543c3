/*
 * Checks the Quernwald crossfeed stages sample by sample against a written-out reference, and by
 * frequency against closed-form high-pass responses. Each test fills a job with test::setUpStage,
 * runs Quernwald or QuernwaldTSym directly or through run(), and reads the stage output buffer
 * back. The coefficient table and the gains g of 0.16, 0.12 and 0.06 fix the expected numbers. The
 * later tests check that mono passes, that antiphase shrinks, that T-Sym is symmetric in time, the
 * six-channel first step, the log and state text, and the assertion texts for inconsistent setups.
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
#include "spatial/Quernwald.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;
using test::kStageRates;

// The crossfeed's first-order high-pass per rate, as published: 530 Hz and, for T-Sym, 822 Hz.
struct Row {
    // b0 and a drive referenceCrossfeed's y = b0·x − b0·x₋₁ + a·y₋₁ for the single pass; b0TSym
    // and aTSym do the same at the T-Sym corner.
    double rate, b0, a, b0TSym, aTSym;
};
// The rates are those of kStageRates, so every rate the other tests loop over has a row here.
constexpr Row kTable[] = {
    {44100, 0.9633010892879788, 0.9272017776140402, 0.944589788684716, 0.8892438351211535},
    {48000, 0.9664567256528063, 0.9329230491842609, 0.9488456368556549, 0.8978001580638825},
    {88200, 0.9813193389946383, 0.9629391320753141, 0.9715299563053935, 0.9430923475375605},
    {96000, 0.9827453784941348, 0.965899606046072, 0.973771191504174, 0.9475972145906227},
};

// One crossfeed pass, written out: two first-order high-passes, the high-passed side fed
// across. Frames visited backwards when `reverse`.
std::vector<double> referenceCrossfeed(const std::vector<double>& in, double b0, double a, double g,
                                       bool reverse) {
    // Input is interleaved stereo, so a trailing odd sample is ignored.
    const size_t frames = in.size() / 2;
    std::vector<double> out(in.size());
    double xl1 = 0, xr1 = 0, yl1 = 0, yr1 = 0;
    for (size_t k = 0; k < frames; ++k) {
        // The filter state is not reset when reversed, so the backward pass starts at the last
        // frame and runs towards the first.
        const size_t n = reverse ? frames - 1 - k : k;
        const double l = in[2 * n], r = in[2 * n + 1];
        // The numerator b0·(x − x₋₁) is zero for a constant input, so the high-pass removes DC.
        const double yl = b0 * l - b0 * xl1 + a * yl1;
        const double yr = b0 * r - b0 * xr1 + a * yr1;
        // Equal L and R give yl = yr, so a mono signal passes unchanged. For antiphase L = 1, R =
        // −1 well above the corner, yl ≈ 1 and yr ≈ −1, so L' ≈ 1 + 0.16·(−2) = 0.68. With g =
        // 0.12 the same sum gives 0.76.
        out[2 * n] = l + g * (yr - yl);
        out[2 * n + 1] = r + g * (yl - yr);
        // The state is updated only after both outputs are written, because each channel's output
        // needs both channels' current high-pass values.
        xl1 = l, xr1 = r, yl1 = yl, yr1 = yr;
    }
    return out;
}

// Only kTypeQWT goes to QuernwaldTSym. Every other type, including the surround types, goes to
// Quernwald. Every call is also expected to leave error at 0.
std::vector<double> run(uint64_t type, double rate, const std::vector<double>& in, unsigned stage = 1,
                        uint32_t outChannels = 2) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, stage, type, rate, in, 2, outChannels);
    if (type == kTypeQWT) {
        QuernwaldTSym(job, stage);
    } else {
        Quernwald(job, stage);
    }
    EXPECT_EQ(job.error, 0);
    return test::stageOutput(job, stage);
}

// The tolerance of 1.0 allows one unit at 24-bit scale between the stage and the reference.
TEST(Quernwald, MatchesTheCrossfeedEquationsOnProgramme) {
    for (const Row& row : kTable) {
        SCOPED_TRACE(row.rate);
        const std::vector<double> in = test::stereoProgramme(row.rate, 20000);
        EXPECT_LE(test::maxDifference(run(kTypeQW, row.rate, in),
                                      referenceCrossfeed(in, row.b0, row.a, 0.16, false)),
                  1.0);
        // Stage 2 reads audioBuf_1 and writes audioBuf_2 with the same result.
        EXPECT_LE(test::maxDifference(run(kTypeBQ, row.rate, in, 2),
                                      referenceCrossfeed(in, row.b0, row.a, 0.12, false)),
                  1.0);

        // T-Sym: forward, backward, then L' = 1.15·L − 0.15·R and R' = 1.15·R − 0.15·L.
        std::vector<double> ref = referenceCrossfeed(in, row.b0TSym, row.aTSym, 0.06, false);
        // A second pass over the first pass's output, run backwards, cancels the phase of the
        // first, which makes the T-Sym treatment zero phase.
        ref = referenceCrossfeed(ref, row.b0TSym, row.aTSym, 0.06, true);
        for (size_t n = 0; n < ref.size() / 2; ++n) {
            const double l = ref[2 * n], r = ref[2 * n + 1];
            // The mid gain is 1.15 − 0.15 = 1, so mono is untouched. The side gain is 1.15 + 0.15
            // = 1.3, which is the 1.3 factor in the side-response formula below.
            ref[2 * n] = 1.15 * l - 0.15 * r;
            ref[2 * n + 1] = 1.15 * r - 0.15 * l;
        }
        EXPECT_LE(test::maxDifference(run(kTypeQWT, row.rate, in), ref), 1.0);
    }
}

// The side signal's treatment measured from an antiphase impulse, against the closed-form
// high-pass of the corner: 1 − 2g·H for one pass; 1.3·|1 − 2g·H|² for T-Sym (zero phase).
TEST(Quernwald, SideResponseFollowsTheCornerAtEveryRate) {
    struct Case {
        uint64_t type;
        double g, cornerHz;
    };
    // The gains and corners here are the same ones the reference equations use in the first test.
    const Case cases[] = {{kTypeQW, 0.16, 530.0}, {kTypeBQ, 0.12, 530.0}, {kTypeQWT, 0.06, 822.0}};
    for (const Case& c : cases) {
        for (double rate : kStageRates) {
            SCOPED_TRACE(std::string(displayName(c.type)) + " at " + std::to_string(rate));
            // The T-Sym response spreads both before and after the impulse, so its impulse sits
            // mid-buffer. The causal single pass can start at frame 0.
            const size_t frames = 4096, at = c.type == kTypeQWT ? frames / 2 : 0;
            std::vector<double> in(2 * frames, 0.0);
            // An antiphase impulse has zero mid and unit side, so the side of the output is the
            // side transfer itself.
            in[2 * at] = 1.0;
            in[2 * at + 1] = -1.0;
            const std::vector<double> out = run(c.type, rate, in);
            std::vector<double> side(frames);
            // For L = x + s and R = −x + s's mirror, (L − R)/2 recovers the side component alone.
            for (size_t n = 0; n < frames; ++n) side[n] = (out[2 * n] - out[2 * n + 1]) / 2.0;
            const dsp::Section hp = dsp::highPass1Hz(c.cornerHz, rate);
            for (double hz : {20.0, 100.0, 300.0, 530.0, 822.0, 2000.0, 8000.0, 18000.0}) {
                const std::complex<double> h = dsp::response(hp, hz, rate);
                const std::complex<double> expected =
                    c.type == kTypeQWT ? 1.3 * std::norm(1.0 - 2.0 * c.g * h) : 1.0 - 2.0 * c.g * h;
                // Measuring relative to `at` removes the linear phase of the impulse's position,
                // which leaves the zero-phase T-Sym response real.
                EXPECT_LT(std::abs(test::responseAt(side, hz, rate, static_cast<double>(at)) - expected),
                          2e-4)
                    << hz << " Hz";
            }
        }
    }
}

TEST(Quernwald, MonoPassesAndAntiphaseShrinksAboveTheCorner) {
    struct Case {
        uint64_t type;
        double hz, rightSign, gain;  // expected output level over input level
        double tolerance;
    };
    // Mono at any frequency should pass unchanged. Antiphase at 12 kHz expects 1 − 2·0.16 = 0.68
    // and 1 − 2·0.12 = 0.76. Antiphase at 20 Hz is far below the corner, where H ≈ 0 and the gain
    // stays near 1.
    const Case cases[] = {
        {kTypeQW, 1000.0, 1.0, 1.0, 1e-9},     {kTypeBQ, 300.0, 1.0, 1.0, 1e-9},
        {kTypeQWT, 5000.0, 1.0, 1.0, 1e-9},  // mid untouched, widening included
        {kTypeQW, 12000.0, -1.0, 0.68, 0.003}, {kTypeBQ, 12000.0, -1.0, 0.76, 0.003},
        {kTypeQW, 20.0, -1.0, 1.0, 0.002},     {kTypeBQ, 20.0, -1.0, 1.0, 0.002},
    };
    for (const Case& c : cases) {
        for (double rate : kStageRates) {
            SCOPED_TRACE(std::string(displayName(c.type)) + " " + std::to_string(c.hz) + " Hz sign " +
                         std::to_string(c.rightSign) + " at " + std::to_string(rate));
            const size_t frames = static_cast<size_t>(rate);  // one second: a whole number of 20 Hz periods
            // An amplitude of 4e6 is just under half of 24-bit full scale (8388608).
            const std::vector<double> in = test::stereoTone(rate, frames, c.hz, 4e6, c.rightSign);
            const std::vector<double> out = run(c.type, rate, in);
            if (c.rightSign > 0) {
                // For mono the whole output must match the input within tolerance times the
                // amplitude, e.g. 1e-9·4e6 = 0.004.
                EXPECT_LT(test::maxDifference(out, in), c.tolerance * 4e6);
                continue;
            }
            // Half a second skips the start-up transient and still holds ten whole 20 Hz periods,
            // so the RMS ratio is not biased by a partial cycle.
            const size_t settled = frames / 2;
            for (size_t ch : {0u, 1u}) {
                EXPECT_NEAR(test::rms(test::channel(out, 2, ch), settled) /
                                test::rms(test::channel(in, 2, ch), settled),
                            c.gain, c.tolerance);
            }
        }
    }
}

// Zero phase: the treatment of an impulse spreads equally before and after it.
TEST(Quernwald, TSymIsSymmetricInTimeAboutAnImpulse) {
    for (double rate : kStageRates) {
        SCOPED_TRACE(rate);
        // With 3001 frames and the impulse at 1500, at + k reaches at most 2999 and stays inside
        // the buffer.
        const size_t frames = 3001, at = 1500;
        std::vector<double> in(2 * frames, 0.0);
        // A left-only impulse is half mid and half side. The side treatment then moves energy into
        // the right channel.
        in[2 * at] = 1e6;  // left only
        const std::vector<double> out = run(kTypeQWT, rate, in);
        for (size_t k = 1; k < at; ++k) {
            for (size_t ch : {0u, 1u}) {
                // ASSERT stops at the first asymmetric sample rather than reporting thousands.
                ASSERT_NEAR(out[2 * (at + k) + ch], out[2 * (at - k) + ch], 1e-6)
                    << "k " << k << " channel " << ch;
            }
        }
        // An all-zero tail would also be symmetric, so a clearly non-zero right sample proves the
        // treatment actually ran.
        EXPECT_GT(std::abs(out[2 * (at + 1) + 1]), 1e3) << "the crossfeed reaches the right channel";
    }
}

// The surround types' first step writes the crossfed pair (g 0.12) into the front of six
// channels and leaves the other four at the zeros the pipeline put there.
TEST(Quernwald, SurroundFirstStepFillsOnlyTheFrontPair) {
    const std::vector<double> in = test::stereoProgramme(48000, 3000);
    // The two-channel Bride of QUERNWALD run at stage 1 is the expected front pair.
    const std::vector<double> bride = run(kTypeBQ, 48000, in);
    for (uint64_t type : {kTypeCN40, kTypeCS40}) {
        for (unsigned stage : {1u, 2u}) {
            SCOPED_TRACE(std::string(displayName(type)) + " stage " + std::to_string(stage));
            const std::vector<double> out = run(type, 48000, in, stage, 6);
            for (size_t n = 0; n < 3000; ++n) {
                // Exact equality is required: the front pair must be identical to the two-channel
                // result in either stage.
                ASSERT_EQ(out[6 * n], bride[2 * n]);
                ASSERT_EQ(out[6 * n + 1], bride[2 * n + 1]);
                for (size_t c = 2; c < 6; ++c)
                    ASSERT_EQ(out[6 * n + c], 0.0) << "frame " << n << " channel " << c;
            }
        }
    }
}

TEST(Quernwald, OpensLikeEveryStage) {
    struct Case {
        uint64_t type;
        const char* name;
    };
    for (const Case& c : {Case{kTypeQW, "QUERNWALD"}, Case{kTypeBQ, "Bride of QUERNWALD"},
                          Case{kTypeQWT, "QUERNWALD T-Sym"}}) {
        platform::ScopedMemoryLog log;
        AudioFile job("/music/side.wav", false, false);
        test::setUpStage(job, 1, c.type, 44100, test::stereoProgramme(44100, 500), 2, 2);
        // Presetting a non-zero error makes the check below prove that the stage itself wrote 0.
        job.error = 1;  // a completed stage sets 0
        // The conditional picks which of the two entry points to call for the case.
        c.type == kTypeQWT ? QuernwaldTSym(job, 1) : Quernwald(job, 1);
        EXPECT_EQ(job.error, 0);
        // Exactly one info line is expected, carrying the type's display name.
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("<Info>  ") + c.name});
        EXPECT_EQ(job.text(Column::state), std::string(c.name) + "...");
    }
}

TEST(Quernwald, ConsistencyFailuresAssert) {
    AudioFile job("/music/side.wav", false, false);
    // 200 samples are 100 stereo frames, so the zero-filled output holds 100·outChannels samples.
    const std::vector<double> in(200, 1.0);
    struct Case {
        uint64_t type;
        uint32_t outChannels;
        std::string expected;
    };
    // Each case pairs a type with a channel count or entry point that does not accept it. The
    // message names the function that raised it.
    const Case cases[] = {
        {kTypeQW, 6, "The number of channels must be 2 in Quernwald"},
        {kTypeCN40, 2, "The number of channels must be 6 in Quernwald"},
        {kTypeLD, 2, "Unknown enhancement type 16 in Quernwald"},
        {kTypeQWT, 6, "The number of channels must be 2 in QuernwaldTSym"},
        {kTypeQW, 2, "Unknown enhancement type 2 in QuernwaldTSym"},
    };
    for (const Case& c : cases) {
        test::setUpStage(job, 1, c.type, 44100, in, 2, c.outChannels);
        // The entry point is chosen from the expected message's suffix, so each case reaches the
        // function it names.
        const bool tsym = c.expected.ends_with("TSym");
        EXPECT_EQ(test::assertionOf([&] { tsym ? QuernwaldTSym(job, 1) : Quernwald(job, 1); }), c.expected);
        // The output must still be all zeros, because the assertion fires before any sample is
        // written.
        EXPECT_EQ(
            test::maxDifference(test::stageOutput(job, 1), std::vector<double>(100 * c.outChannels, 0.0)),
            0.0);
    }
    test::setUpStage(job, 1, kTypeQW, 44100, in, 2, 2);
    // A stage number other than 1 or 2 is rejected by its own message.
    EXPECT_EQ(test::assertionOf([&] { Quernwald(job, 3); }), "Unexpected enhancement number in Quernwald");
}

}  // namespace
}  // namespace quiramo
