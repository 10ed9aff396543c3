#include "dsp/RateConversion.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/Parallel.h"
#include "core/Progress.h"
#include "dsp/FilterTables.h"
#include "dsp/Polyphase.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"

namespace quiramo {
namespace dsp {
namespace {

constexpr size_t kMaxPhaseTaps = 128;
constexpr size_t kMaxTaps = 2 * kMaxPhaseTaps - 1;

using polyphase::Pairs;
using polyphase::Scalar;
using Pair = Pairs::Vec;

// The two branches of an interpolation filter: tap 2j feeds the even output frames, tap
// 2j + 1 the odd ones, and a zero completes the odd tap count. Every tap is doubled to make
// up for the level lost by inserting zeros. Held once per sum and once per pair of sums.
struct Phases {
    double even[kMaxPhaseTaps];
    double odd[kMaxPhaseTaps];
    Pair evenPairs[kMaxPhaseTaps];
    Pair oddPairs[kMaxPhaseTaps];
    size_t length = 0;
};

void splitPhases(const double* taps, size_t count, Phases& p) {
    p.length = (count + 1) / 2;
    polyphase::splitBranch(taps, count, 2, 0, 2.0, p.even, p.length);
    polyphase::splitBranch(taps, count, 2, 1, 2.0, p.odd, p.length);
    polyphase::toTaps<Pairs>(p.even, p.length, p.evenPairs);
    polyphase::toTaps<Pairs>(p.odd, p.length, p.oddPairs);
}

// Input frames handled together in the unrolled loop: eight samples, enough independent
// sums to keep the arithmetic units busy and few enough to stay in registers.
template <unsigned C>
constexpr unsigned kBlock = C >= 8 ? 1 : 8 / C;

// Output frames 2i and 2i + 1 with the sum cut at input frame 0. A channel's sums are
// complete before they are stored, and they land at frames 2i and 2i + 1, which only input
// frames above i occupied: safe in place when frames are visited from the last down.
void interpolateFrame(const double* in, double* out, uint64_t i, unsigned channels, const Phases& p) {
    const uint64_t last = std::min<uint64_t>(i, p.length - 1);
    for (unsigned c = 0; c < channels; ++c) {
        double sum[2][1] = {};
        polyphase::accumulate<Scalar, 2, 1, 0>(sum, {p.even, p.odd}, last + 1, in + i * channels + c,
                                               channels);
        out[2 * i * channels + c] = sum[0][0];
        out[(2 * i + 1) * channels + c] = sum[1][0];
    }
}

// kBlock<C> input frames from i on, i >= p.length - 1 (full sums). Both branches share every
// load of the input. C x kBlock<C> must be even.
template <unsigned C>
void interpolateBlock(const double* in, double* out, uint64_t i, const Phases& p) {
    constexpr unsigned kPairs = C * kBlock<C> / 2;
    Pair sum[2][kPairs] = {};
    polyphase::accumulate<Pairs, 2, kPairs, 2>(sum, {p.evenPairs, p.oddPairs}, p.length, in + i * C, C);
    for (unsigned s = 0; s < 2 * kPairs; ++s) {
        const uint64_t frame = i + s / C;
        const unsigned c = s % C;
        out[2 * frame * C + c] = sum[0][s / 2][s % 2];
        out[(2 * frame + 1) * C + c] = sum[1][s / 2][s % 2];
    }
}

// C = 0: a channel count without an unrolled loop, done frame by frame.
template <unsigned C>
bool interpolate(const double* in, double* out, uint64_t frames, unsigned channels, const Phases& p,
                 Progress& progress) {
    // From the last frame down: the output frames written are input frames never read again.
    uint64_t i = frames;
    if constexpr (C != 0) {
        const uint64_t firstFull = p.length - 1;
        while (i >= firstFull + kBlock<C>) {
            i -= kBlock<C>;
            interpolateBlock<C>(in, out, i, p);
            if (!progress.steps(kBlock<C>)) return false;
        }
    }
    while (i > 0) {
        --i;
        interpolateFrame(in, out, i, channels, p);
        if (!progress.step()) return false;
    }
    return true;
}

// One channel of the interpolation, for a task of its own: the channel is gathered a chunk
// at a time (with the frames before it the filter reaches back to) into a contiguous
// scratch, where two neighbouring frames fill a vector. Every sum is the one
// interpolateFrame and interpolateBlock form, term for term, so the output is the same to
// the bit. Chunks go from the last down, and a chunk is gathered before any of its output
// is stored: in place, its output frames (from 2 x its first frame on) are input frames no
// later chunk reads, and the other channels' samples are never touched.
constexpr uint64_t kChannelChunk = 4096;

bool interpolateChannel(const double* in, double* out, uint64_t frames, unsigned channels, unsigned c,
                        const Phases& p, double* scratch, SharedProgress& shared) {
    const uint64_t history = p.length - 1;
    double* x = scratch + history;  // x[k]: frame begin + k of the chunk
    uint64_t end = frames;
    while (end > 0) {
        const uint64_t begin = (end - 1) / kChannelChunk * kChannelChunk;
        const uint64_t from = begin >= history ? begin - history : 0;
        for (uint64_t i = from; i < end; ++i) x[static_cast<int64_t>(i - begin)] = in[i * channels + c];
        auto store = [&](uint64_t i, double even, double odd) {
            out[2 * i * channels + c] = even;
            out[(2 * i + 1) * channels + c] = odd;
        };
        uint64_t i = begin;
        // The sums cut at input frame 0.
        for (; i < end && i < history; ++i) {
            double sum[2][1] = {};
            polyphase::accumulate<Scalar, 2, 1, 0>(sum, {p.even, p.odd}, i + 1, x + (i - begin), 1);
            store(i, sum[0][0], sum[1][0]);
        }
        constexpr unsigned kPairs = 4;
        for (; i + 2 * kPairs <= end; i += 2 * kPairs) {
            Pair sum[2][kPairs] = {};
            polyphase::accumulate<Pairs, 2, kPairs, 2>(sum, {p.evenPairs, p.oddPairs}, p.length,
                                                       x + (i - begin), 1);
            for (unsigned s = 0; s < 2 * kPairs; ++s)
                store(i + s, sum[0][s / 2][s % 2], sum[1][s / 2][s % 2]);
        }
        for (; i < end; ++i) {
            double sum[2][1] = {};
            polyphase::accumulate<Scalar, 2, 1, 0>(sum, {p.even, p.odd}, p.length, x + (i - begin), 1);
            store(i, sum[0][0], sum[1][0]);
        }
        if (!shared.add(end - begin)) return false;
        end = begin;
    }
    return true;
}

// Every channel a task of its own, spread over the cores.
bool interpolateThreaded(const double* in, double* out, uint64_t frames, unsigned channels, const Phases& p,
                         Progress& progress) {
    SharedProgress shared(progress, channels);
    return parallelFor(channels, true, shared, [&](size_t c) {
        std::array<double, kMaxPhaseTaps + kChannelChunk> scratch;
        interpolateChannel(in, out, frames, channels, static_cast<unsigned>(c), p, scratch.data(), shared);
    });
}

// Kept frame k, the sum cut at input frame 0, into out[0..1]: the filter is one branch
// evaluated at every second input frame, both channels in one register.
inline void decimateFrame(const double* in, uint64_t k, const Pair* taps, size_t count, double* out) {
    const uint64_t n = 2 * k;
    const uint64_t last = std::min<uint64_t>(n, count - 1);
    Pair sum[1][1] = {};
    polyphase::accumulate<Pairs, 1, 1, 0>(sum, {taps}, last + 1, in + 2 * n, 2);
    std::memcpy(out, sum, sizeof sum);
}

constexpr unsigned kDecimationBlock = 4;

// kDecimationBlock kept frames from k on, 2k >= count - 1 (full sums).
inline void decimateBlock(const double* in, double* out, uint64_t k, const Pair* taps, size_t count) {
    Pair sums[1][kDecimationBlock] = {};
    polyphase::accumulate<Pairs, 1, kDecimationBlock, 4>(sums, {taps}, count, in + 4 * k, 2);
    std::memcpy(out + 2 * k, sums, sizeof sums);
}

}  // namespace

bool decimateStereoByTwo(double* audio, uint64_t frames, const double* taps, size_t count,
                         Progress& progress) {
    if (count % 2 == 0 || count > kMaxTaps) {
        QRM_FAIL("Unexpected filter length %zu in %s", count, __func__);
        return false;
    }
    const uint64_t kept = frames / 2;
    // Kept frame k lands where input frame k was, and reads input frames from 2k - (count - 1)
    // on: from k = count - 1 on those lie at or beyond k. The kept frames before that wait
    // in a side buffer until the rest is done.
    const uint64_t early = std::min<uint64_t>(kept, count - 1);
    std::array<double, 2 * kMaxTaps> head;
    std::array<Pair, kMaxTaps> pairs;
    polyphase::toTaps<Pairs>(taps, count, pairs.data());
    uint64_t k = 0;
    for (; k < early; ++k) {
        decimateFrame(audio, k, pairs.data(), count, &head[2 * k]);
        if (!progress.steps(3)) return false;  // two filtered frames, one kept
    }
    for (; k + kDecimationBlock <= kept; k += kDecimationBlock) {
        decimateBlock(audio, audio, k, pairs.data(), count);
        if (!progress.steps(3 * kDecimationBlock)) return false;
    }
    for (; k < kept; ++k) {
        double frame[2];
        decimateFrame(audio, k, pairs.data(), count, frame);
        audio[2 * k] = frame[0];
        audio[2 * k + 1] = frame[1];
        if (!progress.steps(3)) return false;
    }
    std::copy(head.begin(), head.begin() + 2 * early, audio);
    std::fill(audio + 2 * kept, audio + 2 * frames, 0.0);
    return frames % 2 == 0 || progress.step();  // the last, unpaired frame was filtered too
}

bool interpolateByTwo(const double* in, double* out, uint64_t frames, unsigned channels, const double* taps,
                      size_t count, Progress& progress) {
    if (count % 2 == 0 || count > kMaxTaps) {
        QRM_FAIL("Unexpected filter length %zu in %s", count, __func__);
        return false;
    }
    Phases p;
    splitPhases(taps, count, p);
    if (channels > 1 && worthThreads(frames))
        return interpolateThreaded(in, out, frames, channels, p, progress);
    switch (channels) {
        case 1:
            return interpolate<1>(in, out, frames, channels, p, progress);
        case 2:
            return interpolate<2>(in, out, frames, channels, p, progress);
        case 6:
            return interpolate<6>(in, out, frames, channels, p, progress);
        default:
            return interpolate<0>(in, out, frames, channels, p, progress);
    }
}

}  // namespace dsp

void QuadDownSample(AudioFile& job) {
    if (job.upsampleType != 4 && job.upsampleType != 8) return;
    QRM_ASSERT(job.srcFrameRate == 176400.0 || job.srcFrameRate == 192000.0, "Unexpected frame rate in %s",
               __func__);
    QRM_ASSERT(job.srcChannels == 2, "The number of channels must be 2 in %s", __func__);
    const uint64_t frames = job.srcFrames;
    if (!(job.audioIn.size() >= frames * 2)) {
        QRM_FAIL("Missing audio buffer in %s", __func__);
        return;
    }

    platform::log("<Info>  High sample rate processing (1/2)");
    job.setText(Column::state, "High sample rate processing...");
    job.postRefresh();
    // One step per filtered frame and one per kept frame: 1.5 steps per source frame.
    Progress progress = jobProgress(job, progressInterval(frames + frames / 2), 0);
    if (!progress.set(0)) return;
    if (!dsp::decimateStereoByTwo(job.audioIn.data(), frames, dsp::kDecimationTaps.data(),
                                  dsp::kDecimationTaps.size(), progress)) {
        return;
    }
    job.srcFrames /= 2;
    job.dstFrames >>= 1;
    job.srcFrameRate /= 2.0;
    job.dstFrameRate /= 2.0;
}

void DualUpSample(AudioFile& job) {
    QRM_ASSERT(job.srcChannels == 2, "The number of channels must be 2 in %s", __func__);
    const uint64_t frames = job.srcFrames;
    if (!(job.audioIn.size() >= frames * 2)) {
        QRM_FAIL("Missing audio buffer in %s", __func__);
        return;
    }
    if (job.upsampleType != 2) {
        QRM_ASSERT(job.srcFrames == job.dstFrames, "Source and destination frames do not match in %s",
                   __func__);
        // Nothing to convert: the decoded audio itself goes on to the stages (freed right after
        // this anyway), unless the caller gave a buffer of its own to fill.
        if (job.audioBuf_0.empty()) {
            job.audioBuf_0 = std::move(job.audioIn);
            return;
        }
        if (!(job.audioBuf_0.size() >= frames * 2)) {
            QRM_FAIL("Missing audio buffer in %s", __func__);
            return;
        }
        std::copy(job.audioIn.data(), job.audioIn.data() + frames * 2, job.audioBuf_0.data());
        return;
    }
    QRM_ASSERT(job.srcFrames != job.dstFrames, "Source and destination frames match in %s", __func__);
    // Without a buffer of the caller's the doubling works in place: audioIn grows to the
    // doubled length and goes on as audioBuf_0, so the source and a buffer twice its size
    // are never held at once.
    const bool inPlace = job.audioBuf_0.empty();
    if (inPlace && !job.audioIn.grow(std::max(job.audioIn.size(), frames * 4))) {
        reportAllocationFailure(job);
        return;
    }
    SampleBuffer& out = inPlace ? job.audioIn : job.audioBuf_0;
    if (!(out.size() >= frames * 4)) {
        QRM_FAIL("Missing audio buffer in %s", __func__);
        return;
    }

    platform::log("<Info>  Hi-Res upconversion to %.1f Hz", job.dstFrameRate);
    job.setText(Column::state, "Hi-Res upconversion...");
    job.setText(Column::frameRate, platform::format("%.0f > %.0f", job.srcFrameRate, job.dstFrameRate));
    job.postRefresh();
    Progress progress = jobProgress(job, progressInterval(frames), 0);
    if (!progress.set(0)) return;
    const bool done = dsp::interpolateByTwo(job.audioIn.data(), out.data(), frames, 2, dsp::kHiResTaps.data(),
                                            dsp::kHiResTaps.size(), progress);
    if (done && inPlace) job.audioBuf_0 = std::move(job.audioIn);
}

void QuadUpSample(AudioFile& job) {
    if (job.upsampleType != 4) return;
    QRM_ASSERT(job.dstFrameRate == 88200.0 || job.dstFrameRate == 96000.0, "Unexpected frame rate in %s",
               __func__);
    const uint64_t frames = job.dstFrames;
    const unsigned channels = job.dstChannels_2;
    // The pipeline gives audioBuf_2 room for the doubled frames in this plan.
    if (!(job.audioBuf_2.size() >= frames * 2 * channels)) {
        QRM_FAIL("Missing audio buffer in %s", __func__);
        return;
    }

    job.srcFrames <<= 1;
    job.dstFrames <<= 1;
    job.srcFrameRate *= 2.0;
    job.dstFrameRate *= 2.0;
    platform::log("<Info>  Hi-Res processing (2/2)");
    job.setText(Column::state, "Hi-Res processing...");
    job.postRefresh();
    Progress progress = jobProgress(job, progressInterval(frames), 0);
    if (!progress.set(0)) return;
    // In place: the frames are visited from the last down, so no second full-length buffer
    // is needed.
    dsp::interpolateByTwo(job.audioBuf_2.data(), job.audioBuf_2.data(), frames, channels,
                          dsp::kInterpolationTaps.data(), dsp::kInterpolationTaps.size(), progress);
}

}  // namespace quiramo
