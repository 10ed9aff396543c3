#pragma once
// Both channels of a stereo pair stepped at once: the left and right sample of a frame
// travel as one two-lane value, so every section, gain and mix of a per-frame loop costs
// one instruction for the pair instead of one per channel. Each lane computes exactly what
// the scalar code computes for its channel (same operations in the same order), so the
// results are bit for bit those of SectionState run once per channel.
//
// For loops that mix sections with other per-frame arithmetic on a stereo pair (replay
// curves with their channel regime); plain cascades belong to Sections.h.

#include <cstddef>
#include <cstring>

#include "dsp/Sections.h"

namespace quiramo::dsp {

// {left, right}.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));

inline Pair pair(double left, double right) {
    return Pair{left, right};
}
inline Pair splat(double v) {
    return Pair{v, v};
}

// The frame at p (left at p[0], right at p[1]); no alignment needed.
inline Pair loadPair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storePair(double* p, Pair v) {
    std::memcpy(p, &v, sizeof v);
}

// {right, left}.
inline Pair swapped(Pair v) {
    return Pair{v[1], v[0]};
}

// A section's state for both channels, each lane its own chain.
struct PairSectionState {
    Pair x1{}, x2{}, y1{}, y2{};

    // The full second-order step, term order as SectionState::step.
    Pair step(const Section& s, Pair x) {
        const Pair y = s.b0 * x + s.b1 * x1 + s.b2 * x2 + s.c1 * y1 + s.c2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // A first-order section (b2 = c2 = 0): the same values without the two zero terms.
    Pair stepFirstOrder(const Section& s, Pair x) {
        const Pair y = s.b0 * x + s.b1 * x1 + s.c1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

}  // namespace quiramo::dsp
