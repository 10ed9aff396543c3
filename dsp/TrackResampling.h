#pragma once
// Decimation and linear interpolation of a whole track by an integer factor, for the slow
// control signals the wow detector builds: a track is shrunk to a low rate where very low
// corner frequencies stay stable and cheap, filtered there, and stretched back.
//
// Buffers are interleaved by frame (channel c of frame n at n × channels + c), owned and
// sized by the caller (frames × channels samples each) and must not overlap. One progress
// step is counted per output sample taken from the input (the zeroed tail of a shrink is a
// fill and counts nothing); a step answered with false ends the call at once.

#include <cstdint>

#include "core/Progress.h"

namespace quiramo {

class AudioFile;

namespace dsp {

// Frame k·factor of the input to frame k of the output for every k with k·factor < frames,
// so ⌈frames / factor⌉ frames hold data; the output frames after them, up to `frames`, are
// set to zero. A factor of 0 is taken as 1.
void shrinkTrack(const double* in, double* out, uint64_t frames, uint32_t channels, uint64_t factor,
                 Progress& progress);

// Output frame k (k < frames) between input frames j = k / factor and j + 1, at the fraction
// (k mod factor) / factor: each run of `factor` output frames starts at x[j] exactly and adds
// (x[j+1] − x[j]) / factor per frame. A run whose next input frame falls at or beyond the
// end (j·factor + factor ≥ frames) holds x[j] instead, so only the ⌈frames / factor⌉ frames a
// shrink by the same factor filled are read. A factor of 0 is taken as 1.
void stretchTrack(const double* in, double* out, uint64_t frames, uint32_t channels, uint64_t factor,
                  Progress& progress);

// The FIR convolution of dsp::fir (taps summed in increasing order from frame n back, nothing
// read before frame 0) followed by shrinkTrack by `factor`, without computing the outputs the
// shrink throws away: bit for bit the same output, a `factor`-th of the work. One step per
// output sample computed.
void firShrinkTrack(const double* in, double* out, uint64_t frames, uint32_t channels, const double* taps,
                    uint64_t tapCount, uint64_t factor, Progress& progress);

}  // namespace dsp

// Job-level operations: progress through the job's row every `interval` steps, counting up
// from `start`. Each asserts that the output is a buffer of its own.
void ShrinkTrack(AudioFile& job, const double* input, double* output, uint64_t frames, uint32_t channels,
                 uint64_t factor, uint64_t interval, uint32_t start);
void StretchTrack(AudioFile& job, const double* input, double* output, uint64_t frames, uint32_t channels,
                  uint64_t factor, uint64_t interval, uint32_t start);

}  // namespace quiramo
