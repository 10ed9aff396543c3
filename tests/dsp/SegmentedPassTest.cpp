// A recursive stereo pass worked as segments: against the unbroken pass over a long track,
// either way through it, in place and into a wider frame; the same bits on one thread or
// many; progress and a stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "core/Parallel.h"
#include "core/Progress.h"
#include "dsp/SegmentedPass.h"

namespace quiramo::test {
namespace {

using dsp::Direction;

// A slow filter of the kind the replay stages run: a 19 Hz second-order high-pass
// (bilinear, Q 0.707) at 96 kHz, then a first-order bass lift with its pole at 15.9 Hz,
// written out plainly for both channels, in double or in extended precision.
template <class Real>
struct SlowFilter {
    Real b0, b1, b2, a1, a2;  // high-pass: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
    Real c0, c1, d1;          // lift: z = c0 y + c1 y1 + d1 z1
    Real x1[2]{}, x2[2]{}, y1[2]{}, y2[2]{}, z1[2]{};

    SlowFilter() {
        const double k = std::tan(std::numbers::pi * 19.0 / 96000.0), q = std::sqrt(0.5);
        const double norm = 1.0 / (1.0 + k / q + k * k);
        const double d = std::exp(-2.0 * std::numbers::pi * 15.9 / 96000.0);
        b0 = norm, b1 = -2.0 * norm, b2 = norm;
        a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
        d1 = d, c0 = 4.0, c1 = -3.9 * d;
    }
    Real channel(int c, Real x) {
        const Real y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
        const Real z = c0 * y + c1 * y1[c] + d1 * z1[c];
        x2[c] = x1[c], x1[c] = x, y2[c] = y1[c], y1[c] = y, z1[c] = z;
        return z;
    }
    dsp::Pair step(dsp::Pair x) { return dsp::pair(channel(0, x[0]), channel(1, x[1])); }
};
using Filter = SlowFilter<double>;

// Programme-like stereo at 24-bit scale with energy down at the filters' poles: low-passed
// noise, a 0.6 Hz warp and a 40 Hz tone, different in each channel.
std::vector<double> programme(uint64_t frames) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<double> v(frames * 2);
    for (int c = 0; c < 2; ++c) {
        double lp = 0.0;
        for (uint64_t n = 0; n < frames; ++n) {
            lp = 0.1 * white(gen) + 0.9 * lp;
            const double t = static_cast<double>(n) / 96000.0;
            v[2 * n + c] = 2e6 * lp + 4e5 * std::sin(2 * std::numbers::pi * (0.6 + 0.1 * c) * t) +
                           1e6 * std::sin(2 * std::numbers::pi * 40.0 * t + c);
        }
    }
    return v;
}

// The unbroken pass, frame after frame, in double or in extended precision.
template <class Real>
std::vector<Real> unbroken(const std::vector<double>& in, Direction direction) {
    const size_t frames = in.size() / 2;
    std::vector<Real> out(in.size());
    SlowFilter<Real> f;
    for (size_t m = 0; m < frames; ++m) {
        const size_t n = direction == Direction::forward ? m : frames - 1 - m;
        for (int c = 0; c < 2; ++c) out[2 * n + c] = f.channel(c, in[2 * n + c]);
    }
    return out;
}

struct ThreadsGuard {
    explicit ThreadsGuard(uint64_t minimumFrames) { setParallelMinimumFramesForTesting(minimumFrames); }
    ~ThreadsGuard() { setParallelMinimumFramesForTesting(0); }
};

// Three segments, the last shorter than a lead-in (so the reverse lead-in of the second is
// cut at the end of the track): in place with stride 2, and from stride 2 into the first two
// channels of six-channel frames, whose other channels stay untouched. Against the pass
// worked out in extended precision, the segments are as close as the unbroken pass in double
// is: they differ from it only by rounding.
TEST(SegmentedPass, AsCloseToTheExactPassAsTheUnbrokenOne) {
    const uint64_t frames = 2 * dsp::kSegmentFrames + 12345;
    const std::vector<double> in = programme(frames);
    for (Direction direction : {Direction::forward, Direction::reverse}) {
        SCOPED_TRACE(direction == Direction::forward ? "forward" : "reverse");
        const std::vector<long double> exact = unbroken<long double>(in, direction);
        const std::vector<double> plain = unbroken<double>(in, direction);

        std::vector<double> inPlace = in;
        Progress none = noProgress();
        ASSERT_TRUE(
            dsp::segmentedPairPass(inPlace.data(), 2, inPlace.data(), 2, frames, direction, Filter{}, none));
        std::vector<double> wide(frames * 6, -1.0);
        ASSERT_TRUE(dsp::segmentedPairPass(in.data(), 2, wide.data(), 6, frames, direction, Filter{}, none));

        long double plainError = 0, inPlaceError = 0, wideError = 0;
        bool othersUntouched = true;
        for (uint64_t n = 0; n < frames; ++n) {
            // Compared where a segment started from its lead-in: after the first boundary
            // forward, before it in reverse (the second segment's reverse lead-in is exact).
            const bool fromLeadIn = (direction == Direction::forward) == (n >= dsp::kSegmentFrames);
            for (int c = 0; c < 2 && fromLeadIn; ++c) {
                const size_t i = 2 * n + c;
                plainError = std::max(plainError, std::fabs(plain[i] - exact[i]));
                inPlaceError = std::max(inPlaceError, std::fabs(inPlace[i] - exact[i]));
                wideError = std::max(wideError, std::fabs(wide[6 * n + c] - exact[i]));
            }
            for (int c = 2; c < 6; ++c) othersUntouched = othersUntouched && wide[6 * n + c] == -1.0;
        }
        EXPECT_LE(inPlaceError, 1.5 * plainError);
        EXPECT_LE(wideError, 1.5 * plainError);
        EXPECT_LT(plainError, 1e-2);
        EXPECT_TRUE(othersUntouched);
        // The filter is slow enough that a segment started from rest, without its lead-in,
        // would be far off: the check above has something to catch.
        Filter cold;
        const uint64_t n = direction == Direction::forward ? dsp::kSegmentFrames : dsp::kSegmentFrames - 1;
        EXPECT_GT(std::fabs(cold.channel(0, in[2 * n]) - plain[2 * n]), 1.0);
    }
}

// The same bits on one thread as on every core, progress counted to the last frame, and a
// stop asked for at the first report ends the pass.
TEST(SegmentedPass, SameBitsOnOneThreadProgressAndStop) {
    const uint64_t frames = 2 * dsp::kSegmentFrames + 777;
    const std::vector<double> in = programme(frames);
    std::vector<double> threaded(in.size()), single(in.size());
    struct Count {
        unsigned reports = 0;
        bool goOn = true;
    } count;
    const auto report = [](void* c, unsigned) {
        auto* k = static_cast<Count*>(c);
        ++k->reports;
        return k->goOn;
    };
    Progress progress(report, &count, progressInterval(frames), 0);
    ASSERT_TRUE(dsp::segmentedPairPass(in.data(), 2, threaded.data(), 2, frames, Direction::reverse, Filter{},
                                       progress));
    EXPECT_EQ(count.reports, 100u);
    {
        ThreadsGuard oneThread(~uint64_t{0});
        Progress none = noProgress();
        ASSERT_TRUE(dsp::segmentedPairPass(in.data(), 2, single.data(), 2, frames, Direction::reverse,
                                           Filter{}, none));
    }
    EXPECT_TRUE(threaded == single);

    count = {0, false};
    Progress stopping(report, &count, progressInterval(frames), 0);
    EXPECT_FALSE(dsp::segmentedPairPass(in.data(), 2, threaded.data(), 2, frames, Direction::forward, Filter{},
                                        stopping));
    EXPECT_EQ(count.reports, 1u);
}

}  // namespace
}  // namespace quiramo::test
