/*
 * Decimates, linearly interpolates, or FIR-filters and decimates in one pass an interleaved track
 * by an integer factor, and wraps the first two as job operations. Each dsp routine walks the
 * buffer one channel at a time, frame by frame within it, calls progress.step() once per output
 * sample and returns on the first false. The wrappers reject input and output buffers that share
 * any sample, then build the job's progress and delegate.
 */
#include "dsp/TrackResampling.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "platform/Assert.h"
#include "record/AudioFile.h"

namespace quiramo {
namespace dsp {

void shrinkTrack(const double* in, double* out, uint64_t frames, uint32_t channels, uint64_t factor,
                 Progress& progress) {
    const uint64_t b = factor == 0 ? 1 : factor;
    const size_t C = channels;
    // Ceiling division: with frames 10 and b 4 this is 2 + 1 = 3, so input frames 0, 4 and 8 are
    // kept.
    const uint64_t kept = frames / b + (frames % b != 0 ? 1 : 0);
    // Channels are done in turn, so a stop leaves the later channels unwritten and returns before
    // the zero fill below.
    for (size_t c = 0; c < C; ++c) {
        const double* src = in + c;
        double* dst = out + c;
        for (uint64_t k = 0; k < kept; ++k) {
            dst[k * C] = src[k * b * C];
            if (!progress.step()) return;
        }
    }
    // Frames kept through frames − 1 are zeroed; with frames 10 and b 4 that is output frames 3 to
    // 9.
    std::fill(out + kept * C, out + frames * C, 0.0);
}

void stretchTrack(const double* in, double* out, uint64_t frames, uint32_t channels, uint64_t factor,
                  Progress& progress) {
    const uint64_t b = factor == 0 ? 1 : factor;
    const size_t C = channels;
    const double scale = static_cast<double>(b);
    for (size_t c = 0; c < C; ++c) {
        const double* src = in + c;
        double* dst = out + c;
        // Each run covers output frames [start, start + b) and j is the input frame it starts
        // from. With frames 10 and b 4 the runs start at 0, 4 and 8 with j = 0, 1 and 2, and the
        // last run is cut to 2 frames.
        for (uint64_t start = 0, j = 0; start < frames; start += b, ++j) {
            const uint64_t end = std::min(start + b, frames);
            double value = src[j * C];
            // Past the last input frame a shrink filled there is nothing to head for.
            const double step = start + b < frames ? (src[(j + 1) * C] - value) / scale : 0.0;
            // Each frame adds step to the previous value rather than computing value + (k − start)
            // · step.
            for (uint64_t k = start; k < end; ++k) {
                dst[k * C] = value;
                value += step;
                if (!progress.step()) return;
            }
        }
    }
}

void firShrinkTrack(const double* in, double* out, uint64_t frames, uint32_t channels, const double* taps,
                    uint64_t tapCount, uint64_t factor, Progress& progress) {
    const uint64_t b = factor == 0 ? 1 : factor;
    const size_t C = channels;
    const uint64_t kept = frames / b + (frames % b != 0 ? 1 : 0);
    for (size_t c = 0; c < C; ++c) {
        for (uint64_t k = 0; k < kept; ++k) {
            const uint64_t n = k * b;
            // Taps that would reach before frame 0 are dropped: at n = 2 with 5 taps only taps 0
            // to 2 are summed.
            const uint64_t last = std::min<uint64_t>(n, tapCount == 0 ? 0 : tapCount - 1);
            const double* x = in + n * C + c;
            double acc = 0.0;
            if (tapCount != 0) {
                // Tap t reads t frames back in the same channel; the offset is made signed before
                // it is negated.
                for (uint64_t t = 0; t <= last; ++t) acc += taps[t] * x[-static_cast<ptrdiff_t>(t * C)];
            }
            out[k * C + c] = acc;
            if (!progress.step()) return;
        }
    }
    std::fill(out + kept * C, out + frames * C, 0.0);
}

}  // namespace dsp

namespace {

// Tests whether the half-open ranges [a, a + samples) and [b, b + samples) intersect. std::less
// gives a total order even for pointers into different arrays, and zero samples never overlap.
bool overlaps(const double* a, const double* b, uint64_t frames, uint32_t channels) {
    const size_t samples = frames * channels;
    const std::less<const double*> before;
    return samples > 0 && before(a, b + samples) && before(b, a + samples);
}

}  // namespace

void ShrinkTrack(AudioFile& job, const double* input, double* output, uint64_t frames, uint32_t channels,
                 uint64_t factor, uint64_t interval, uint32_t start) {
    // On overlap nothing is written and no progress is made.
    if (overlaps(input, output, frames, channels)) {
        QRM_FAIL("The output buffer must be separate from the input buffer in %s", __func__);
        return;
    }
    Progress progress = jobProgress(job, interval, start);
    dsp::shrinkTrack(input, output, frames, channels, factor, progress);
}

void StretchTrack(AudioFile& job, const double* input, double* output, uint64_t frames, uint32_t channels,
                  uint64_t factor, uint64_t interval, uint32_t start) {
    if (overlaps(input, output, frames, channels)) {
        QRM_FAIL("The output buffer must be separate from the input buffer in %s", __func__);
        return;
    }
    Progress progress = jobProgress(job, interval, start);
    dsp::stretchTrack(input, output, frames, channels, factor, progress);
}

}  // namespace quiramo
