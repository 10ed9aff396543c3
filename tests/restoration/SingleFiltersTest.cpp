/*
 * Tests three enhancement operations, KestrelOneFilter, Unlimiting and Groove24, against reference
 * models written out here over the interleaved samples. Each test builds an AudioFile job in one
 * of two ways: setUpStage for stage numbers 1 and 2, or setUpKestrelChain for the
 * restoration-chain numbers 101 and 102. It then runs the operation, expects job.error to be 0 and
 * compares the output to the model, allowing a difference of 1.0. Other tests measure frequency
 * responses at chosen frequencies and check log lines, state text, behaviour when memory runs out
 * and the assertion text for wrong types, channel counts or numbers. Groove runs install a seeded
 * random source so that the model can draw the same noise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/SingleFilters.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;
using test::kStageRates;

// ---- Kestrel ONE ---------------------------------------------------------------------------

// The published 150 Hz low-pass per rate: pole p and numerator g.
struct KestrelRow {
    // The filter is z = p·z + g·(x + x₁). Its gain at DC is 2g/(1 − p), which is 1 in every row:
    // at 44100, 2·0.010573110751 / 0.021146221502 = 1.
    double rate, p, g;
};
// p moves closer to 1 as the rate rises, because the same 150 Hz corner is a smaller share of a
// higher rate.
constexpr KestrelRow kKestrel[] = {
    {44100, 0.978853778498, 0.010573110751},
    {48000, 0.98055531891, 0.009722340545},
    {88200, 0.989370998666, 0.005314500667},
    {96000, 0.990230400896, 0.004884799552},
};

// Both channels low-passed forward into a scratch copy, then backward; the difference of
// the low-passed channels taken out of each.
std::vector<double> referenceKestrel(const std::vector<double>& in, const KestrelRow& k) {
    // Assumes interleaved stereo; if the size is odd, the last sample is not filtered.
    const size_t frames = in.size() / 2;
    std::vector<double> temp(in.size()), w(in.size()), out(in.size());
    for (size_t ch = 0; ch < 2; ++ch) {
        double z = 0, x1 = 0;
        for (size_t n = 0; n < frames; ++n) {
            const double x = in[2 * n + ch];
            // The state starts at zero for each channel and for each pass, as the operation's own
            // filter must, or the two would differ at the start.
            z = k.p * z + k.g * (x + x1);
            x1 = x;
            temp[2 * n + ch] = z;
        }
        z = 0, x1 = 0;
        // Running the forward result backward cancels its phase, so the pair acts as a zero-phase
        // low-pass whose magnitude is the single filter's squared.
        for (size_t n = frames; n-- > 0;) {
            const double x = temp[2 * n + ch];
            z = k.p * z + k.g * (x + x1);
            x1 = x;
            w[2 * n + ch] = z;
        }
    }
    for (size_t n = 0; n < frames; ++n) {
        // Expands to L − wL + (wL + wR)/2: each channel's bass is replaced by the mean of both
        // basses, which removes only the side's bass. When wL equals wR, the output equals the
        // input.
        out[2 * n] = in[2 * n] + 0.5 * (w[2 * n + 1] - w[2 * n]);
        out[2 * n + 1] = in[2 * n + 1] + 0.5 * (w[2 * n] - w[2 * n + 1]);
    }
    return out;
}

// Runs stage `stage` as kTypeKO with two channels in and two out, and returns that stage's output
// buffer.
std::vector<double> runKestrel(double rate, const std::vector<double>& in, unsigned stage = 1) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, stage, kTypeKO, rate, in, 2, 2);
    KestrelOneFilter(job, stage);
    EXPECT_EQ(job.error, 0);
    return test::stageOutput(job, stage);
}

// The restoration chain's call, in place on the stage's source buffer.
void setUpKestrelChain(AudioFile& job, unsigned number, uint64_t type, double rate,
                       const std::vector<double>& in, uint32_t channels = 2) {
    // Number 101 puts the type first, with the source in audioBuf_0 and srcChannels. Number 102
    // puts kTypePA1 first and the type second, with the source in audioBuf_1 and dstChannels_1.
    const bool first = number == 101;
    job.filterType_1 = first ? type : kTypePA1;
    job.filterType_2 = first ? kTypeNO : type;
    job.dstFrameRate = rate;
    job.dstFrames = static_cast<uint32_t>(in.size() / channels);
    (first ? job.srcChannels : job.dstChannels_1) = channels;
    SampleBuffer& b = first ? job.audioBuf_0 : job.audioBuf_1;
    (void)b.allocate(in.size());
    std::copy(in.begin(), in.end(), b.begin());
    // Cleared so that the test reads only what the filter call sets.
    job.error = 0;
}

TEST(KestrelOne, MatchesTheZeroPhaseEquationsOnProgramme) {
    for (const KestrelRow& row : kKestrel) {
        SCOPED_TRACE(row.rate);
        const std::vector<double> in = test::stereoProgramme(row.rate, 30000);
        const std::vector<double> want = referenceKestrel(in, row);
        EXPECT_LE(test::maxDifference(runKestrel(row.rate, in), want), 1.0);
        // Stage 2 must give the same result as stage 1.
        EXPECT_LE(test::maxDifference(runKestrel(row.rate, in, 2), want), 1.0);
        struct Chain {
            unsigned number;
            uint64_t type;
        };
        // Both chain positions, given these types, must give the same left/right result as the
        // stage.
        for (const Chain& c : {Chain{101, kTypePA3}, Chain{102, kTypePP3}}) {
            AudioFile job("/music/side.wav", false, false);
            setUpKestrelChain(job, c.number, c.type, row.rate, in);
            KestrelOneFilter(job, c.number);
            EXPECT_EQ(job.error, 0);
            // The chain call works in place, so its result is read from the buffer the input was
            // copied into.
            EXPECT_LE(
                test::maxDifference(test::contents(c.number == 101 ? job.audioBuf_0 : job.audioBuf_1), want),
                1.0)
                << c.number;
        }
    }
}

// The CD-4 chain's baseband is mid (channel 0) and side (channel 1): mono bass there means the
// side without its bass, the mid untouched. Pulling the pair together as for left and right
// would set the bass of both to half the left wall's and lose the right wall's.
TEST(KestrelOne, CD4BasebandKeepsItsMidAndLosesTheSideBass) {
    for (const KestrelRow& row : kKestrel) {
        SCOPED_TRACE(row.rate);
        const std::vector<double> in = test::stereoProgramme(row.rate, 30000);
        // Plainly: the side through the first-order low-pass forward, then backward.
        const size_t frames = in.size() / 2;
        // Only the side channel (channel 1) goes through the filter; the mid needs no model.
        std::vector<double> forward(frames), bass(frames), want(in.size());
        double z = 0, x1 = 0;
        for (size_t n = 0; n < frames; ++n) {
            z = row.p * z + row.g * (in[2 * n + 1] + x1);
            x1 = in[2 * n + 1];
            forward[n] = z;
        }
        z = 0, x1 = 0;
        for (size_t n = frames; n-- > 0;) {
            z = row.p * z + row.g * (forward[n] + x1);
            x1 = forward[n];
            bass[n] = z;
        }
        for (size_t n = 0; n < frames; ++n) {
            want[2 * n] = in[2 * n];
            // The side minus its zero-phase bass, with no averaging between the channels.
            want[2 * n + 1] = in[2 * n + 1] - bass[n];
        }
        // Both CD-4 types must take the mid/side path at chain position 101.
        for (uint64_t type : {kTypeCD4, kTypeCD4HQ}) {
            AudioFile job("/music/quad.wav", false, false);
            setUpKestrelChain(job, 101, type, row.rate, in);
            KestrelOneFilter(job, 101);
            EXPECT_EQ(job.error, 0);
            const std::vector<double> out = test::contents(job.audioBuf_0);
            EXPECT_LE(test::maxDifference(out, want), 1.0);
            // Exact equality: not one rounding step may touch the mid.
            EXPECT_EQ(test::channel(out, 2, 0), test::channel(in, 2, 0)) << "the mid is left alone";
        }
    }
}

// Side transfer of a centred antiphase impulse against 1 − |H150|², the closed-form
// first-order low-pass squared; the mid passes untouched.
TEST(KestrelOne, SideResponseFollowsTheCornerAtEveryRate) {
    for (double rate : kStageRates) {
        SCOPED_TRACE(rate);
        // The impulse sits in the middle so that the two-sided tail of the zero-phase response
        // fits inside the 32768 frames.
        const size_t frames = 32768, at = frames / 2;
        std::vector<double> in(2 * frames, 0.0);
        // Left +1 and right −1 give a side of 1 and a mid of 0 at the impulse frame.
        in[2 * at] = 1.0;
        in[2 * at + 1] = -1.0;
        const std::vector<double> out = runKestrel(rate, in);
        std::vector<double> side(frames), mid(frames);
        for (size_t n = 0; n < frames; ++n) {
            // Splits the output back into side and mid, so that each can be measured on its own.
            side[n] = (out[2 * n] - out[2 * n + 1]) / 2;
            mid[n] = (out[2 * n] + out[2 * n + 1]) / 2;
        }
        for (double hz : {10.0, 50.0, 150.0, 400.0, 1000.0, 10000.0}) {
            // o is the prewarped frequency ratio of a bilinear first-order filter, where |H|² =
            // 1/(1 + o²). At 150 Hz, o = 1, so the side's response should be 0.5.
            const double o =
                std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * 150.0 / rate);
            // Measured relative to the impulse frame, so a zero-phase response has no imaginary
            // part.
            const std::complex<double> got = test::responseAt(side, hz, rate, static_cast<double>(at));
            EXPECT_NEAR(got.real(), 1.0 - 1.0 / (1.0 + o * o), 1e-6) << hz << " Hz";
            EXPECT_NEAR(got.imag(), 0.0, 1e-9) << hz << " Hz";
            // The input has no mid, so any mid in the output is leakage between the channels.
            EXPECT_LT(std::abs(test::responseAt(mid, hz, rate, static_cast<double>(at))), 1e-12);
        }
    }
}

TEST(KestrelOne, MakesTheBassMono) {
    struct Case {
        double hz, rightSign, gainDb, toleranceDb;
    };
    // An antiphase tone is pure side. At 50 Hz and 44100, o ≈ 1/3, so 1 − 1/(1 + 1/9) = 0.1, or
    // −20 dB. At 1 kHz, o² ≈ 44.4 gives 0.978, or about −0.19 dB.
    const Case cases[] = {
        {50.0, -1.0, -20.0, 0.3},  // almost vanishes
        {1000.0, -1.0, -0.19, 0.02},
        {50.0, 1.0, 0.0, 0.0},  // mono untouched, exactly
        {1000.0, 1.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        for (double rate : kStageRates) {
            SCOPED_TRACE(std::to_string(c.hz) + " Hz sign " + std::to_string(c.rightSign) + " at " +
                         std::to_string(rate));
            const size_t frames = 2 * static_cast<size_t>(rate);
            // The last argument sets the sign of the right channel relative to the left.
            const std::vector<double> in = test::stereoTone(rate, frames, c.hz, 4e6, c.rightSign);
            const std::vector<double> out = runKestrel(rate, in);
            if (c.rightSign > 0) {
                // Identical channels give identical low-pass outputs, so wR − wL is exactly 0 and
                // the output equals the input bit for bit.
                EXPECT_EQ(out, in);
                continue;
            }
            // Only the middle half is measured, which avoids the filter's start and end
            // transients.
            const size_t from = frames / 4, to = 3 * frames / 4;
            const std::vector<double> l(out.begin() + 2 * from, out.begin() + 2 * to);
            const std::vector<double> l0(in.begin() + 2 * from, in.begin() + 2 * to);
            EXPECT_NEAR(20 * std::log10(test::rms(l) / test::rms(l0)), c.gainDb, c.toleranceDb);
        }
    }
}

// As an enhancement it needs no memory of its own; in place it needs one value per frame,
// and without it the source buffer is left as it was.
TEST(KestrelOne, MemoryFailureLeavesTheBufferAlone) {
    const std::vector<double> in = test::stereoProgramme(44100, 5000);
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, 1, kTypeKO, 44100, in, 2, 2);
    // The same limit that makes the chain call fail below still lets the stage form succeed.
    setAllocationLimitForTesting(64);
    KestrelOneFilter(job, 1);
    setAllocationLimitForTesting(0);
    EXPECT_EQ(job.error, 0);

    // Capture starts here, so the last captured line comes from the failing chain call.
    platform::ScopedMemoryLog log;
    setUpKestrelChain(job, 101, kTypePA1, 44100, in);
    setAllocationLimitForTesting(64);
    KestrelOneFilter(job, 101);
    setAllocationLimitForTesting(0);
    EXPECT_EQ(job.error, kErrorMemory);
    EXPECT_EQ(log.lines().back(), "<ERROR> Memory allocation");
    // The whole source buffer must still hold the input, with no partly filtered values.
    EXPECT_EQ(test::contents(job.audioBuf_0), in);
}

TEST(KestrelOne, ConsistencyFailuresAssert) {
    const std::vector<double> stereo(200, 1.0), six(600, 1.0);
    struct Case {
        unsigned number;
        uint64_t type;
        uint32_t inChannels, outChannels;
        std::string expected;
    };
    // Rejected: a foreign type at a stage, six output channels, six input channels at stage 2,
    // chain types that are not accepted at their position, six channels in the chain, and number
    // 0.
    const Case cases[] = {
        {1, kTypeHUM, 2, 2, "Unknown enhancement type 17179869184 in KestrelOneFilter"},
        {1, kTypeKO, 2, 6, "The number of channels_out must be 2 in KestrelOneFilter"},
        {2, kTypeKO, 6, 6, "The number of channels_in must be 2 in KestrelOneFilter"},
        {101, kTypeQW, 2, 2, "Unknown enhancement type 2 in KestrelOneFilter"},
        {102, kTypeCD4HQ, 2, 2, "Unknown enhancement type 35184372088832 in KestrelOneFilter"},
        {102, kTypePA1, 6, 6, "The number of channels_in must be 2 in KestrelOneFilter"},
        {0, kTypeKO, 2, 2, "Unexpected enhancement number in KestrelOneFilter"},
    };
    for (const Case& c : cases) {
        AudioFile job("/music/side.wav", false, false);
        // Six-channel cases get 600 samples so that the buffer still holds 100 frames.
        const std::vector<double>& in = c.inChannels == 6 ? six : stereo;
        if (c.number > 100) {
            setUpKestrelChain(job, c.number, c.type, 44100, in, c.inChannels);
        } else {
            // Number 0 is set up as stage 1, so only the number is wrong.
            test::setUpStage(job, c.number == 2 ? 2 : 1, c.type, 44100, in, c.inChannels, c.outChannels);
        }
        EXPECT_EQ(test::assertionOf([&] { KestrelOneFilter(job, c.number); }), c.expected);
    }
}

// ---- Unlimiting -----------------------------------------------------------------------------

struct UnlimitingRow {
    // The filter is y = p·y + b·(x − x₁), with b = (1 + p)/2: at 44100, (1 + 0.998576255432)/2 =
    // 0.999288127716, which gives a gain of 1 at Nyquist.
    double rate, p, b;
};
constexpr UnlimitingRow kUnlimiting[] = {
    {44100, 0.998576255432, 0.999288127716},
    {48000, 0.99869185905, 0.999345929525},
    {88200, 0.999287874335, 0.999643937168},
    {96000, 0.999345715621, 0.999672857811},
};

// Two forward passes of the 10 Hz high-pass, through a scratch copy, every channel.
std::vector<double> referenceUnlimiting(const std::vector<double>& in, size_t channels,
                                        const UnlimitingRow& k) {
    // Both passes run forward, so their phase adds instead of cancelling; the total response is
    // the single high-pass squared.
    std::vector<double> temp(in.size()), out(in.size());
    for (size_t ch = 0; ch < channels; ++ch) {
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<double>& src = pass == 0 ? in : temp;
            std::vector<double>& dst = pass == 0 ? temp : out;
            // The state starts at zero for every channel and for both passes.
            double y = 0, x1 = 0;
            for (size_t n = 0; n < in.size() / channels; ++n) {
                const double x = src[n * channels + ch];
                y = k.p * y + k.b * (x - x1);
                x1 = x;
                dst[n * channels + ch] = y;
            }
        }
    }
    return out;
}

std::vector<double> runUnlimiting(double rate, const std::vector<double>& in, unsigned stage = 1,
                                  uint32_t channels = 2) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, stage, kTypeUNL, rate, in, channels, channels);
    Unlimiting(job, stage);
    EXPECT_EQ(job.error, 0);
    return test::stageOutput(job, stage);
}

TEST(Unlimiting, MatchesTheTwoPassesOnProgramme) {
    for (const UnlimitingRow& row : kUnlimiting) {
        SCOPED_TRACE(row.rate);
        const std::vector<double> in = test::stereoProgramme(row.rate, 30000);
        EXPECT_LE(test::maxDifference(runUnlimiting(row.rate, in), referenceUnlimiting(in, 2, row)), 1.0);
        // Six channels, as after a surround Enhancement 1: every channel is filtered.
        std::vector<double> six(6 * 30000);
        for (size_t n = 0; n < 30000; ++n) {
            for (size_t c = 0; c < 6; ++c)
                six[6 * n + c] = in[2 * n + c % 2] * (c < 2 ? 1.0 : 0.5) + 1000.0 * c;
        }
        // Run at stage 2 with six channels in and out; every lane must match the model.
        EXPECT_LE(test::maxDifference(runUnlimiting(row.rate, six, 2, 6), referenceUnlimiting(six, 6, row)),
                  1.0);
    }
}

TEST(Unlimiting, ResponseIsTheSquaredTenHertzHighPass) {
    for (double rate : kStageRates) {
        SCOPED_TRACE(rate);
        // 262144 frames leave room for the slow 10 Hz tail to decay before the buffer ends. The
        // impulse is at frame 0 in both channels.
        std::vector<double> in(2 * 262144, 0.0);
        in[0] = in[1] = 1.0;
        const std::vector<double> h = test::channel(runUnlimiting(rate, in), 2, 1);
        for (double hz : {1.0, 5.0, 10.0, 20.0, 100.0, 1000.0}) {
            const double o =
                std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * 10.0 / rate);
            // s = j·o. Each bilinear section is s/(1 + s), and the two passes multiply. At 10 Hz,
            // o = 1 and |want| = 0.5.
            const std::complex<double> s(0.0, o);
            const std::complex<double> want = (s / (1.0 + s)) * (s / (1.0 + s));
            EXPECT_LT(std::abs(test::responseAt(h, hz, rate) - want), 1e-6) << hz << " Hz";
        }
    }
}

TEST(Unlimiting, RemovesDcAndKeepsTheTone) {
    for (double rate : kStageRates) {
        SCOPED_TRACE(rate);
        const size_t frames = 2 * static_cast<size_t>(rate);
        std::vector<double> in = test::stereoTone(rate, frames, 1000.0, 2e6, 1.0);
        // Even indices (left) get +1e6 and odd indices (right) get −1.5e6, so the two channels
        // carry different DC.
        for (size_t i = 0; i < in.size(); ++i) in[i] += i % 2 ? -1.5e6 : 1e6;
        const std::vector<double> out = runUnlimiting(rate, in);
        // Settled: the offset has gone, the tone keeps its level (a 1.1° phase lead is all
        // the two sections leave at 1 kHz).
        const size_t from = frames / 2;
        for (size_t ch : {0u, 1u}) {
            const std::vector<double> got = test::channel(out, 2, ch);
            double mean = 0;
            for (size_t n = from; n < frames; ++n) mean += got[n];
            EXPECT_NEAR(mean / static_cast<double>(frames - from), 0.0, 1.0) << "channel " << ch;
            // A 2e6 sine has an RMS of 2e6/√2. The tone must keep that level to within 0.001 dB.
            EXPECT_NEAR(20 * std::log10(test::rms(got, from) / (2e6 / std::sqrt(2.0))), 0.0, 0.001);
        }
    }
}

TEST(Unlimiting, OpensLikeEveryStageAndChecksItsType) {
    platform::ScopedMemoryLog log;
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, 1, kTypeUNL, 88200, test::stereoProgramme(88200, 300), 2, 2);
    // A stale error is set first; the call must clear it.
    job.error = 1;
    Unlimiting(job, 1);
    EXPECT_EQ(job.error, 0);
    // Exactly one log line, with nothing before or after it.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<Info>  Unlimiting"});
    EXPECT_EQ(job.text(Column::state), "Unlimiting...");
    // A Groove job must be refused by Unlimiting.
    test::setUpStage(job, 1, kTypeGR, 88200, test::stereoProgramme(88200, 300), 2, 2);
    EXPECT_EQ(test::assertionOf([&] { Unlimiting(job, 1); }),
              "Unknown enhancement type 268435456 in Unlimiting");
}

// ---- Groove ---------------------------------------------------------------------------------

struct GrooveSettings {
    double distortion;
    bool tapOff;
    double noise;
};

// The model written out step by step over the interleaved samples, drawing its noise from
// a source seeded like the one the operation is given.
std::vector<double> referenceGroove(const std::vector<double>& in, const GrooveSettings& s, uint64_t seed) {
    // F is the 24-bit full scale. r grows with the distortion setting: a setting of 2 gives r =
    // 0.05.
    const double F = 8388608.0, r = s.distortion * 0.025;
    std::vector<double> x(in.size());
    for (size_t i = 0; i < in.size(); ++i) x[i] = in[i] / F;
    if (r > 0 && !s.tapOff) {
        // Blends in a square term. Full scale (v = 1) stays at 1, and smaller values drop below
        // their linear value.
        for (double& v : x) v = v * (1 - r) + r * v * v;
    } else if (s.tapOff) {
        // Tap-off replaces the sample with its pure square, whatever the distortion setting.
        for (double& v : x) v = v * v;
    }
    for (double& v : x) v *= F;
    // A noise setting of exactly −70 turns the noise off, and so does tap-off. Both return before
    // any random value is drawn.
    if (s.noise == -70.0 || s.tapOff) return x;
    platform::SeededRandomSource random(seed);
    // a scales the noise and k pulls the signal down to make room for it. At −50, a = 0.1 and k =
    // 1 − 10^(−2.5) ≈ 0.99684.
    const double a = std::pow(10.0, (30 + s.noise) / 20), k = 1 - std::pow(10.0, s.noise / 20);
    std::vector<double> out(in.size());
    double B = 0, u1 = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        // next() is scaled by 2^−31 and shifted down by 1, then set on the 24-bit scale.
        const double u = (random.next() * std::pow(2.0, -31) - 1) * F;
        // A one-pole low-pass on the noise with a DC gain of 1: 2·0.000356082 / (1 − 0.999287836)
        // = 1.
        B = 0.999287836 * B + 0.000356082 * (u + u1);
        u1 = u;
        // One value is drawn per interleaved sample, through a single filter state, so every
        // channel shares one noise stream.
        out[i] = x[i] * k + a * B;
    }
    return out;
}

std::vector<double> runGroove(const std::vector<double>& in, const GrooveSettings& s, uint64_t seed,
                              unsigned stage = 1, uint32_t channels = 2, double rate = 44100) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, stage, kTypeGR, rate, in, channels, channels);
    job.grooveDistortion = s.distortion;
    job.grooveDistortionTapOff = s.tapOff;
    job.grooveNoise = s.noise;
    // The source stays installed while `installed` lives, so Groove24 draws from a generator
    // seeded like the model's.
    platform::SeededRandomSource random(seed);
    platform::ScopedRandomSource installed(random);
    Groove24(job, stage);
    EXPECT_EQ(job.error, 0);
    return test::stageOutput(job, stage);
}

TEST(Groove, MatchesTheModelOnProgramme) {
    const GrooveSettings settings[] = {
        {2, false, -50}, {2, true, -50}, {0, false, -70}, {0, false, -69.9}, {5, false, -70}, {1, false, -30},
    };
    const std::vector<double> in = test::stereoProgramme(88200, 30000);
    for (const GrooveSettings& s : settings) {
        SCOPED_TRACE(std::to_string(s.distortion) + (s.tapOff ? " tap-off " : " ") + std::to_string(s.noise));
        EXPECT_LE(test::maxDifference(runGroove(in, s, 42), referenceGroove(in, s, 42)), 1.0);
    }
    // Six channels after a surround Enhancement 1: one noise stream over all of them.
    std::vector<double> six(6 * 5000);
    // The first 30000 samples of the stereo programme are spread over six lanes.
    for (size_t i = 0; i < six.size(); ++i) six[i] = in[i];
    EXPECT_LE(test::maxDifference(runGroove(six, settings[0], 7, 2, 6), referenceGroove(six, settings[0], 7)),
              1.0);
}

TEST(Groove, CopiesWhenOffAndAddsNoiseJustAboveOff) {
    const std::vector<double> in = test::stereoProgramme(44100, 20000);
    // Fully off must return an exact copy.
    EXPECT_EQ(runGroove(in, {0, false, -70.0}, 1), in);
    const std::vector<double> noisy = runGroove(in, {0, false, -69.9}, 1);
    EXPECT_GT(test::maxDifference(noisy, in), 100.0);
    // Tap-off never adds noise, whatever the level.
    const std::vector<double> squared = runGroove(in, {0, true, -20.0}, 1);
    // Different seeds and noise levels must give equal output under tap-off, which shows that no
    // random value reaches it.
    EXPECT_EQ(squared, runGroove(in, {0, true, -70.0}, 2));
}

// x² of a full-scale sine is a sine at twice the frequency riding on a DC offset of half
// the peak: (1 − cos 2ωt) / 2.
TEST(Groove, TapOffDoublesTheFrequencyOverDc) {
    const double rate = 96000, hz = 1000, peak = 0.999;
    const size_t frames = 96000;
    const std::vector<double> in = test::stereoTone(rate, frames, hz, peak * test::kFullScale24, 1.0);
    // Seed 1, stage 1, two channels, at 96 kHz. The distortion setting of 3 must not matter under
    // tap-off.
    const std::vector<double> out = runGroove(in, {3, true, -50}, 1, 1, 2, rate);
    const std::vector<double> left = test::channel(out, 2, 0);
    // (peak·F·sin)²/F = peak²·F·sin², whose mean is peak²·F/2. The 2 kHz term has the same
    // amplitude.
    const double half = peak * peak * test::kFullScale24 / 2;
    EXPECT_GE(*std::min_element(left.begin(), left.end()), 0.0);
    // The DC bin divided by the frame count gives the mean. The 2 kHz bin divided by half the
    // frame count gives the amplitude.
    EXPECT_NEAR(std::abs(test::responseAt(left, 0.0, rate)) / frames, half, 1.0);
    EXPECT_NEAR(std::abs(test::responseAt(left, 2 * hz, rate)) / (frames / 2.0), half, 1.0);
    // Nothing may remain at the original 1 kHz.
    EXPECT_LT(std::abs(test::responseAt(left, hz, rate)) / frames, 1e-3);
}

TEST(Groove, LogsEachStepAndKeepsTheError) {
    struct Case {
        GrooveSettings s;
        std::vector<std::string> lines;
        const char* state;
    };
    const std::string normalising = "<Info>  Normalising samples (8388608.000000)";
    const std::string precision = "<Info>  Creating 24-bit precision (8388608.0)";
    const Case cases[] = {
        {{2, false, -50},
         {normalising, "<Info>  Adding Groove stylus model distortion", precision,
          "<Info>  Adding Groove surface model noise (-50.0dBFS)"},
         "Groove surface model noise..."},
        {{2, true, -50},
         {normalising, "<Info>  Tapping off Groove stylus model distortion", precision},
         "Tapping off Groove stylus model distortion..."},
        {{0, false, -70}, {normalising, precision}, "Groove..."},
        {{4, false, -70},
         {normalising, "<Info>  Adding Groove stylus model distortion", precision},
         "Groove stylus model distortion..."},
    };
    for (const Case& c : cases) {
        platform::ScopedMemoryLog log;
        AudioFile job("/music/side.wav", false, false);
        test::setUpStage(job, 1, kTypeGR, 44100, test::stereoProgramme(44100, 300), 2, 2);
        job.grooveDistortion = c.s.distortion;
        job.grooveDistortionTapOff = c.s.tapOff;
        job.grooveNoise = c.s.noise;
        // Cleared so that every case starts from the same state.
        job.error = 0;
        Groove24(job, 1);
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(job.text(Column::state), c.state);
    }
}

TEST(Groove, ConsistencyFailuresAssert) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, 1, kTypeGR, 44100, std::vector<double>(200, 1.0), 2, 2);
    // Any sample width other than 24 bits must be refused.
    job.dstSampleBits = 16;
    EXPECT_EQ(test::assertionOf([&] { Groove24(job, 1); }),
              "Unexpected destination sample bits (16) in Groove24");
    // An Unlimiting job must be refused by Groove24.
    test::setUpStage(job, 1, kTypeUNL, 44100, std::vector<double>(200, 1.0), 2, 2);
    EXPECT_EQ(test::assertionOf([&] { Groove24(job, 1); }),
              "Unknown enhancement type 8589934592 in Groove24");
}

}  // namespace
}  // namespace quiramo
