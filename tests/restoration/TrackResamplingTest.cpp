// Decimation and linear interpolation of whole tracks, on small tables.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/FilterPrimitives.h"
#include "dsp/TrackResampling.h"
#include "platform/Assert.h"
#include "record/AudioFile.h"

namespace quiramo {
namespace {

// One table row. left may be shorter than frames; interleave poisons the remaining frames.
struct ResampleCase {
    const char* name;
    uint64_t frames;
    uint64_t factor;
    std::vector<double> left;      // input, channel 0; channel 1 is ten times it
    std::vector<double> expected;  // output, channel 0
};

std::vector<double> interleave(const std::vector<double>& left, uint64_t frames) {
    // -99 marks frames the call must not read; reading one shows up in the output.
    std::vector<double> v(frames * 2, -99.0);  // frames the call must not read stay poisoned
    for (size_t n = 0; n < left.size(); ++n) {
        v[2 * n] = left[n];
        v[2 * n + 1] = 10.0 * left[n];
    }
    return v;
}

// Channel 1 must be exactly ten times channel 0, which shows that each channel gets the same
// arithmetic independently.
void expectChannels(const std::vector<double>& out, const std::vector<double>& expected) {
    ASSERT_EQ(out.size(), 2 * expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_DOUBLE_EQ(out[2 * n], expected[n]);
        EXPECT_DOUBLE_EQ(out[2 * n + 1], 10.0 * expected[n]);
    }
}

TEST(ShrinkTrack, KeepsEveryFactorthFrameAndZeroesTheTail) {
    // Frames 0, factor, 2·factor and so on are packed at the start, and the rest is zeroed. For 7
    // by 3, frames 0, 3 and 6 give 1, 4, 7, then four zeros.
    const ResampleCase cases[] = {
        {"7 by 3: frames 0, 3, 6", 7, 3, {1, 2, 3, 4, 5, 6, 7}, {1, 4, 7, 0, 0, 0, 0}},
        {"6 by 3: frames 0, 3", 6, 3, {1, 2, 3, 4, 5, 6}, {1, 4, 0, 0, 0, 0}},
        {"factor beyond the track", 3, 5, {1, 2, 3}, {1, 0, 0}},
        {"factor 1 copies", 3, 1, {1, 2, 3}, {1, 2, 3}},
        {"no frames", 0, 4, {}, {}},
    };
    for (const ResampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> in = interleave(c.left, c.frames);
        // Filled with -1 so that any frame left unwritten fails the check.
        std::vector<double> out(c.frames * 2, -1.0);
        Progress none;
        dsp::shrinkTrack(in.data(), out.data(), c.frames, 2, c.factor, none);
        expectChannels(out, c.expected);
    }
}

TEST(StretchTrack, InterpolatesBetweenFramesAndHoldsTheLast) {
    // Input frame j fills the output run starting at j·factor, adding (x[j+1] − x[j])/factor each
    // frame. For 10 by 4, runs start at 0, 4 and 8; the run at 8 is the last, so frames 8 and 9
    // hold 8.
    const ResampleCase cases[] = {
        // Runs of four from 0, 4, 8; the run at 8 has no frame 12 to head for.
        {"10 by 4", 10, 4, {0, 4, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}},
        {"8 by 4: the second run is held whole", 8, 4, {0, 8}, {0, 2, 4, 6, 8, 8, 8, 8}},
        {"falling values", 6, 3, {3, 0}, {3, 2, 1, 0, 0, 0}},
        {"factor 1 copies", 3, 1, {5, -1, 2}, {5, -1, 2}},
        {"a single frame is held", 5, 8, {7}, {7, 7, 7, 7, 7}},
    };
    for (const ResampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> in = interleave(c.left, c.frames);
        std::vector<double> out(c.frames * 2, -1.0);
        Progress none;
        dsp::stretchTrack(in.data(), out.data(), c.frames, 2, c.factor, none);
        expectChannels(out, c.expected);
    }
}

TEST(StretchTrack, BuildsARunByAddingTheStep) {
    // A third does not add up to the exact fractions; the run is x[j] plus the step, added
    // once per frame.
    const std::vector<double> in = {0.0, 1.0, 2.0};
    std::vector<double> out(6);
    Progress none;
    // Six frames of one channel with a factor of 3 make runs at 0 and 3.
    dsp::stretchTrack(in.data(), out.data(), 6, 1, 3, none);
    const double step = 1.0 / 3.0;
    // The comparison is exact, so it must use the same sum the code forms, not the fraction 1/3 or
    // 2/3.
    EXPECT_EQ(out[1], 0.0 + step);
    EXPECT_EQ(out[2], 0.0 + step + step);
    // Each run restarts from its input frame exactly, so rounding does not carry over from the run
    // before.
    EXPECT_EQ(out[3], 1.0);
    // The run at 3 is the last that fits in six frames, so it holds 1.0; in[2] is never reached.
    EXPECT_EQ(out[5], 1.0);
}

TEST(TrackResampling, ShrinkThenStretchGivesBackARamp) {
    // A straight line survives the round trip exactly where the stretch has a next frame.
    const uint64_t frames = 100, factor = 8;
    std::vector<double> ramp(frames), small(frames), back(frames);
    for (uint64_t n = 0; n < frames; ++n) ramp[n] = 2.0 * static_cast<double>(n);
    Progress none;
    // With 100 frames and a factor of 8, this keeps the 13 frames 0, 8, … 96.
    dsp::shrinkTrack(ramp.data(), small.data(), frames, 1, factor, none);
    dsp::stretchTrack(small.data(), back.data(), frames, 1, factor, none);
    for (uint64_t n = 0; n < 96; ++n) EXPECT_NEAR(back[n], ramp[n], 1e-12) << n;
    // The run at 96 is the last, so frames 96 to 99 hold ramp[96], which is 192.
    for (uint64_t n = 96; n < frames; ++n)
        EXPECT_EQ(back[n], ramp[96]) << n;  // held after the last frame kept
}

TEST(TrackResampling, FirAndShrinkInOnePassAreTheTwoPassesBitForBit) {
    struct Case {
        uint64_t frames, factor, taps;
    };
    // The cases include factors that do and do not divide the frame count evenly, zero taps and
    // zero frames.
    const Case cases[] = {{1000, 48, 63}, {777, 32, 63}, {40, 3, 63}, {10, 4, 0}, {0, 48, 63}};
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-8388608.0, 8388608.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames by " + std::to_string(c.factor));
        std::vector<double> in(c.frames * 2), taps(c.taps);
        for (double& x : in) x = u(gen);
        // Taps are scaled into [−1, 1).
        for (double& t : taps) t = u(gen) / 8388608.0;
        std::vector<double> filtered(c.frames * 2), twoPasses(c.frames * 2, -1.0),
            onePass(c.frames * 2, -1.0);
        Progress none;
        dsp::fir(in.data(), filtered.data(), c.frames, 2, taps.data(), c.taps, none);
        dsp::shrinkTrack(filtered.data(), twoPasses.data(), c.frames, 2, c.factor, none);
        dsp::firShrinkTrack(in.data(), onePass.data(), c.frames, 2, taps.data(), c.taps, c.factor, none);
        // The empty() check skips memcmp when there are zero frames; memcmp demands bit-for-bit
        // equality, not closeness.
        EXPECT_TRUE(onePass.empty() ||
                    std::memcmp(onePass.data(), twoPasses.data(), onePass.size() * sizeof(double)) == 0);
    }
}

TEST(TrackResampling, JobOperationsRefuseAnOutputOverTheInput) {
    AudioFile job("a.wav", false, false);
    std::vector<double> buffer(16, 1.0);
    EXPECT_THROW(
        {
            try {
                // The output starts two values into the input, so the two buffers overlap.
                ShrinkTrack(job, buffer.data(), buffer.data() + 2, 8, 2, 2, 1, 0);
            } catch (const platform::AssertionError& e) {
                EXPECT_STREQ(e.what(),
                             "The output buffer must be separate from the input buffer in ShrinkTrack");
                // Rethrown so that EXPECT_THROW still sees the exception once its message has been
                // checked.
                throw;
            }
        },
        platform::AssertionError);
    // The output and the input being the same buffer is refused too.
    EXPECT_THROW(StretchTrack(job, buffer.data(), buffer.data(), 8, 2, 2, 1, 0), platform::AssertionError);
}

}  // namespace
}  // namespace quiramo
