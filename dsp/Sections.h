#pragma once
// The filter toolkit: recurrence sections and the passes that run them over a track.
//
// Nearly every enhancement is a handful of first- and second-order sections run forward,
// backward or both over a whole track. They are written once, here, in one sign convention:
//
//     y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] + c1·y[n−1] + c2·y[n−2]
//
// The feedback terms are added, so a section with denominator 1 + a1·z⁻¹ + a2·z⁻² arrives
// as c1 = −a1, c2 = −a2; a first-order section is the same with b2 = c2 = 0.
//
// Samples are reached through lanes: sample n of a lane is p[n × stride]. One channel of an
// interleaved stereo buffer is {buf + c, 2}, one of the six-channel buffers {buf + c, 6},
// a mono buffer {buf, 1}. Input and output lanes may have different strides (read a stereo
// channel, write a six-channel one) and may be the same memory (in place).
//
// Every pass keeps its section state in locals for the loop, counts one progress step per
// sample of each lane and returns false at once when the job is to stop. Nothing here
// allocates; the zero-phase helpers take their scratch lane from the caller.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/Progress.h"

namespace quiramo::dsp {

struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
};

// A first- or second-order recurrence section in the convention above.
using Section = BiquadCoefficients;

struct Lane {
    double* p;
    size_t stride;
    double& operator[](size_t n) const { return p[n * stride]; }
};

struct ConstLane {
    const double* p;
    size_t stride;
    ConstLane(const double* q, size_t s) : p(q), stride(s) {}
    ConstLane(Lane l) : p(l.p), stride(l.stride) {}  // NOLINT: a lane can always be read
    const double& operator[](size_t n) const { return p[n * stride]; }
};

// Channel c of an interleaved buffer of `channels` channels.
inline Lane channelLane(double* buffer, size_t channels, size_t c) {
    return {buffer + c, channels};
}
inline ConstLane channelLane(const double* buffer, size_t channels, size_t c) {
    return {buffer + c, channels};
}

enum class Direction { forward, reverse };

// One lane through a cascade of sections (in the order given) in one loop. With
// Direction::reverse the lane runs from its last frame down to frame 0. State starts at 0.
// The result is bit for bit that of running the sections one after the other.
bool cascade(std::span<const Section> sections, ConstLane in, Lane out, uint64_t frames, Direction direction,
             Progress& progress);

// Several lanes through the same cascade, each with its own state (lane i of `ins` into
// lane i of `outs`). The sections run as a staggered wavefront (section k on frame n while
// section k + 1 is on frame n − 1) over two lanes at a time, short cascades over several
// pairs at once, so that the recurrences' latencies overlap; results are bit for bit those
// of one lane after another through one section after another, and progress counts as if
// they ran one after another. A stop leaves the lanes of the pass in hand written up to the
// frame whose step said so.
bool cascadeLanes(std::span<const Section> sections, std::span<const ConstLane> ins,
                  std::span<const Lane> outs, uint64_t frames, Direction direction, Progress& progress);

// Every channel of an interleaved buffer through a cascade (out may be in).
bool cascadeInterleaved(std::span<const Section> sections, const double* in, double* out, uint64_t frames,
                        size_t channels, Direction direction, Progress& progress);

// Zero phase: the cascade forward from `in` into `scratch`, then the same cascade backward
// from `scratch` into `out` (out may be in; scratch must be a lane of its own). Two
// progress steps per sample: give the Progress an interval for two passes.
bool zeroPhase(std::span<const Section> sections, ConstLane in, Lane scratch, Lane out, uint64_t frames,
               Progress& progress);

// Zero phase for every channel of an interleaved buffer, with an interleaved scratch buffer
// of the same shape.
bool zeroPhaseInterleaved(std::span<const Section> sections, const double* in, double* scratch, double* out,
                          uint64_t frames, size_t channels, Progress& progress);

// A section's state held by the caller, for loops that mix sections with other arithmetic
// sample by sample (crossfeed, matrix decoders). Keep one per chain in a local.
struct SectionState {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double step(const Section& s, double x) {
        const double y = s.b0 * x + s.b1 * x1 + s.b2 * x2 + s.c1 * y1 + s.c2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A delay of a fixed number of frames over a caller's ring storage (at least `delay` + 1
// values, zeroed): push() takes x[n] and gives x[n − delay], 0 before the track starts.
class DelayLine {
  public:
    DelayLine(double* storage, size_t delay) : ring_(storage), size_(delay + 1) {}
    double push(double x) {
        ring_[pos_] = x;
        size_t out = pos_ + 1;
        if (out == size_) out = 0;
        const double y = ring_[out];
        pos_ = out;
        return y;
    }

  private:
    double* ring_;
    size_t size_;
    size_t pos_ = 0;
};

// The passes run four values wide (AVX) where the processor has it, with the same
// results. Tests and benchmarks switch that off to check and time the portable passes;
// nothing else should.
void setWideVectorsForTesting(bool allowed);

// ---- Responses, for designs and tests ---------------------------------------------------

// The complex response of a section at `hz` for a rate of `rateHz`.
std::complex<double> response(const Section& s, double hz, double rateHz);
// The response of a cascade: the product of its sections'.
std::complex<double> response(std::span<const Section> sections, double hz, double rateHz);
// Magnitude in dB.
double magnitudeDb(std::complex<double> h);

}  // namespace quiramo::dsp
