#pragma once
// A recursive stereo filter over a long track, worked as independent segments on every core.
//
// A recursion cannot be split where it stands: each output needs the state the whole track
// before it left. But the replay filters forget: from rest, the state they reach over a
// stretch of input differs from the unbroken pass's by less than that pass's own rounding
// once the stretch is long enough. Each segment after the first therefore starts from the
// state its filter reaches over the kSegmentLeadIn frames before it (after it, running
// backwards), run from rest. The slowest pole of the filters run this way (the rumble
// filter's pole pair at 96 kHz, radius 0.99922 a sample) falls by e^-51 over the lead-in.
// What the segments then differ by from the unbroken pass is rounding alone: both are as
// close to the exact result as double precision takes them. After rounding to 24 bits a few
// samples in a million land on the other side of a half and differ by one step.
//
// The segment bounds depend only on the track's length, not on the number of threads, so
// neither does the result; a track of one segment is the unbroken pass itself. The lead-ins
// are all run before any segment writes, so the pass may work in place.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Parallel.h"
#include "core/Progress.h"
#include "dsp/Sections.h"
#include "dsp/StereoPair.h"

namespace quiramo::dsp {

inline constexpr uint64_t kSegmentFrames = uint64_t{1} << 21;  // 21.8 s at 96 kHz
inline constexpr uint64_t kSegmentLeadIn = uint64_t{1} << 16;
static_assert(kSegmentLeadIn <= kSegmentFrames, "a lead-in stays inside the segment before");

// Runs `filter` (a copy per segment; Filter::step(Pair) returns the output pair for an input
// pair and keeps its state) over the first two values of each of `frames` frames of `in`
// (stride inStride) into those of `out` (stride outStride), from frame 0 up or, reverse,
// from the last frame down. `in` and `out` may be the same memory with the same stride.
// One progress step per frame written. False when the work was stopped.
template <class Filter>
bool segmentedPairPass(const double* in, size_t inStride, double* out, size_t outStride, uint64_t frames,
                       Direction direction, const Filter& filter, Progress& progress) {
    const bool forward = direction == Direction::forward;
    const uint64_t segments = (frames + kSegmentFrames - 1) / kSegmentFrames;
    // The frames of segment k in the order the filter meets them: the n-th is frameOf(k, n).
    const auto begin = [&](uint64_t k) { return k * kSegmentFrames; };
    const auto end = [&](uint64_t k) { return std::min(frames, (k + 1) * kSegmentFrames); };
    const auto frameOf = [&](uint64_t k, uint64_t n) { return forward ? begin(k) + n : end(k) - 1 - n; };

    // Each segment's state at its start, from its lead-in: the frames just before it in the
    // filter's order, as many as there are up to kSegmentLeadIn. Where the track ends sooner,
    // the lead-in is the unbroken pass itself.
    std::vector<Filter> states(segments, filter);
    const bool threaded = worthThreads(frames);
    Progress none = noProgress();
    SharedProgress leadIns(none);
    // The filters are worked on as local copies, which the compiler can keep in registers
    // (the output stores could alias the ones in the vector).
    parallelFor(segments, threaded, leadIns, [&](size_t k) {
        Filter f = filter;
        if (forward) {
            const uint64_t from = begin(k) - std::min(begin(k), kSegmentLeadIn);
            for (uint64_t i = from; i < begin(k); ++i) f.step(loadPair(in + i * inStride));
        } else {
            const uint64_t to = std::min(frames, end(k) + kSegmentLeadIn);
            for (uint64_t i = to; i > end(k); --i) f.step(loadPair(in + (i - 1) * inStride));
        }
        states[k] = f;
    });

    // The segments themselves, each reading and writing only its own frames. A task takes
    // two neighbours and steps them side by side: their recursions are independent, so the
    // processor overlaps them instead of waiting on one.
    constexpr uint64_t kReportFrames = 4096;
    SharedProgress shared(progress);
    return parallelFor((segments + 1) / 2, threaded, shared, [&](size_t task) {
        const uint64_t a = 2 * task, b = a + 1;
        Filter fa = states[a];
        const uint64_t lengthA = end(a) - begin(a);
        uint64_t n = 0;
        if (b < segments) {
            Filter fb = states[b];
            const uint64_t lengthB = end(b) - begin(b);  // the last segment may be shorter
            while (n < lengthB) {
                const uint64_t stop = std::min(lengthB, n + kReportFrames);
                const uint64_t count = stop - n;
                for (; n < stop; ++n) {
                    const uint64_t i = frameOf(a, n), j = frameOf(b, n);
                    const Pair x = loadPair(in + i * inStride), y = loadPair(in + j * inStride);
                    storePair(out + i * outStride, fa.step(x));
                    storePair(out + j * outStride, fb.step(y));
                }
                if (!shared.add(2 * count)) return;
            }
        }
        while (n < lengthA) {
            const uint64_t stop = std::min(lengthA, n + kReportFrames);
            const uint64_t count = stop - n;
            for (; n < stop; ++n) {
                const uint64_t i = frameOf(a, n);
                storePair(out + i * outStride, fa.step(loadPair(in + i * inStride)));
            }
            if (!shared.add(count)) return;
        }
    });
}

}  // namespace quiramo::dsp
