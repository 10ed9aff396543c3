#include "restoration/PopClick.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/Progress.h"
#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "platform/Assert.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

using dsp::Section;

// One byte per frame holds what the passes know of it: whether each channel's sample passes
// the click test, and whether a closed click region covers it.
constexpr uint8_t kTestLeft = 1;
constexpr uint8_t kTestRight = 2;
constexpr uint8_t kRegionLeft = 4;
constexpr uint8_t kRegionRight = 8;

// Progress is counted per block of frames rather than per sample.
constexpr uint64_t kBlock = 8192;

// The lengths of the method in frames at a frame rate.
struct Lengths {
    uint64_t window;     // W, the local RMS window: 20 ms
    uint64_t lookAhead;  // L: a click goes on while another test passes within this many frames
    uint64_t extension;  // E: a repaired region reaches this far beyond its click
};

Lengths lengthsAt(double rateHz) {
    // Truncated to whole frames; a rate that is no rate at all gives no window.
    auto frames = [rateHz](double seconds) {
        const double n = rateHz * seconds;
        return n >= 0.0 && n < 1e15 ? static_cast<uint64_t>(n) : 0;
    };
    return {frames(0.02), frames(0.00057), frames(0.00035)};
}

// Walks the frames with the local RMS window of each: the first W frames serve the first W/2
// frames; then the window slides one frame before each further frame (frame l sees the frames
// l − W/2 + 1 to l − W/2 + W) for as long as it can, and the last position serves the final
// frames. `visit(l, sum0, sum1)` gets both channels' sums of squares over the window (never
// below 0, whatever the rounding) and may change frame l: the sums come from the squares as
// they were before the walk, which a ring of the window's squares keeps.
template <typename Visit>
bool slideWindows(double* x, uint64_t frames, uint64_t w, double* ring, Progress& progress,
                  uint64_t stepsPerFrame, Visit&& visit) {
    const uint64_t half = w / 2;
    const uint64_t slideEnd = frames - (w - half);
    double sum0 = 0.0, sum1 = 0.0;
    for (uint64_t n = 0; n < w; ++n) {
        const double a = x[2 * n] * x[2 * n], b = x[2 * n + 1] * x[2 * n + 1];
        ring[2 * n] = a;
        ring[2 * n + 1] = b;
        sum0 += a;
        sum1 += b;
    }
    uint64_t slot = 0;  // the ring slot of frame l − W/2, the oldest in the window
    for (uint64_t start = 0; start < frames; start += kBlock) {
        const uint64_t end = std::min(frames, start + kBlock);
        for (uint64_t l = start; l < end; ++l) {
            if (l >= half && l < slideEnd) {
                const double* in = x + 2 * (l - half + w);
                const double a = in[0] * in[0], b = in[1] * in[1];
                // One addition on each running sum per frame keeps its recurrence short.
                sum0 += a - ring[2 * slot];
                sum1 += b - ring[2 * slot + 1];
                ring[2 * slot] = a;
                ring[2 * slot + 1] = b;
                if (++slot == w) slot = 0;
            }
            visit(l, std::max(sum0, 0.0), std::max(sum1, 0.0));
        }
        if (!progress.steps((end - start) * stepsPerFrame)) return false;
    }
    return true;
}

// The region scan of one channel over its test bits: a passing frame opens a click, which
// goes on while another passing frame lies within the look-ahead (frames past the end read
// as the last one) and closes at the first frame without one. A closed click is marked from
// E frames before its first passing frame to E frames after its last, never reaching back
// into the region before it; a click still open at the last frame is left alone. Returns the
// number of frames marked.
uint64_t markRegions(uint8_t* flags, uint64_t frames, uint8_t test, uint8_t region, const Lengths& n) {
    uint64_t marked = 0;
    uint64_t free = 0;  // the first frame after the last region
    uint64_t k = 0;
    while (k < frames) {
        while (k < frames && !(flags[k] & test)) ++k;
        if (k >= frames) break;
        const uint64_t first = k;
        uint64_t last = k;
        bool closed = false;
        while (++k < frames) {
            const uint64_t horizon = std::min(k + n.lookAhead - 1, frames - 1);
            uint64_t j = k;
            while (j <= horizon && !(flags[j] & test)) ++j;
            if (j > horizon) {
                closed = true;
                break;
            }
            // Every frame up to j finds j in its look-ahead: the click goes on to j.
            last = k = j;
        }
        if (!closed) break;
        const uint64_t lo = std::max(first >= n.extension ? first - n.extension : 0, free);
        const uint64_t hi = std::min(last + n.extension, frames - 1);
        for (uint64_t m = lo; m <= hi; ++m) flags[m] |= region;
        marked += hi - lo + 1;
        free = k = hi + 1;
    }
    return marked;
}

// A sample of a region above its local RMS is set to `target` times that RMS, sign kept.
// Where the window is silent there is no level to measure against, and nothing is changed.
inline void repairSample(double& x, double sum, double window, double target) {
    if (!(sum > 0.0)) return;
    const double rms = std::sqrt(sum / window);
    if (std::abs(x) > rms) x = std::copysign(rms * target, x);
}

// The scans of both channels, then the repairs of the marked regions.
bool repairRegions(double* x, uint64_t frames, const Lengths& n, uint8_t* flags, double* ring, double target,
                   Progress& progress) {
    uint64_t marked = 0;
    marked += markRegions(flags, frames, kTestLeft, kRegionLeft, n);
    if (!progress.steps(frames)) return false;
    marked += markRegions(flags, frames, kTestRight, kRegionRight, n);
    if (!progress.steps(frames)) return false;
    if (marked == 0) return progress.steps(frames);
    const double window = static_cast<double>(n.window);
    return slideWindows(x, frames, n.window, ring, progress, 1, [&](uint64_t l, double sum0, double sum1) {
        const uint8_t f = flags[l];
        if (f & kRegionLeft) repairSample(x[2 * l], sum0, window, target);
        if (f & kRegionRight) repairSample(x[2 * l + 1], sum1, window, target);
    });
}

void logPass(const char* format, const uint64_t counts[2], uint64_t frames) {
    for (uint64_t c = 0; c < 2; ++c) {
        platform::log(format, c, counts[c],
                      100.0 * static_cast<double>(counts[c]) / static_cast<double>(frames));
    }
}

// Pass 1: each channel alone; a sample more than 16 dB above its local RMS is a click,
// repaired to 14 dB below it.
bool firstPass(double* x, uint64_t frames, const Lengths& n, uint8_t* flags, double* ring,
               Progress& progress) {
    const double above16dB = std::pow(10.0, 16.0 / 10.0);  // as a power ratio
    const double window = static_cast<double>(n.window);
    uint64_t counts[2] = {0, 0};
    // sample² × W > sum × ratio is (|x| / RMS)² > ratio without a division.
    const bool ok =
        slideWindows(x, frames, n.window, ring, progress, 2, [&](uint64_t l, double sum0, double sum1) {
            const double l0 = x[2 * l], r0 = x[2 * l + 1];
            uint8_t f = 0;
            if (sum0 > 0.0 && l0 * l0 * window > sum0 * above16dB) f |= kTestLeft;
            if (sum1 > 0.0 && r0 * r0 * window > sum1 * above16dB) f |= kTestRight;
            flags[l] = f;
            counts[0] += f & kTestLeft;
            counts[1] += (f & kTestRight) >> 1;
        });
    if (!ok) return false;
    logPass("<Info>  Pop/click pass 1 : channel = %lu, samples over threshold = %lu (%.6f%%)", counts,
            frames);
    return repairRegions(x, frames, n, flags, ring, std::pow(10.0, -14.0 / 20.0), progress);
}

// Pass 2: a sample more than 14 dB above its channel's local RMS whose frame also has a
// difference signal (L − R)/2 more than 9 dB above that RMS; repaired to 16 dB below it.
bool secondPass(double* x, uint64_t frames, const Lengths& n, uint8_t* flags, double* ring,
                Progress& progress) {
    const double above14dB = std::pow(10.0, 14.0 / 10.0);
    const double above9dB = std::pow(10.0, 9.0 / 10.0);
    const double window = static_cast<double>(n.window);
    uint64_t counts[2] = {0, 0};
    const bool ok =
        slideWindows(x, frames, n.window, ring, progress, 2, [&](uint64_t l, double sum0, double sum1) {
            const double l0 = x[2 * l], r0 = x[2 * l + 1];
            const double d = (l0 - r0) * 0.5;
            const double dw = d * d * window;
            uint8_t f = 0;
            if (sum0 > 0.0 && l0 * l0 * window > sum0 * above14dB && dw > sum0 * above9dB) f |= kTestLeft;
            if (sum1 > 0.0 && r0 * r0 * window > sum1 * above14dB && dw > sum1 * above9dB) f |= kTestRight;
            flags[l] = f;
            counts[0] += f & kTestLeft;
            counts[1] += (f & kTestRight) >> 1;
        });
    if (!ok) return false;
    logPass("<Info>  Pop/click pass 2 : channel = %lu, samples over threshold = %lu (%.3f%%)", counts,
            frames);
    return repairRegions(x, frames, n, flags, ring, std::pow(10.0, -16.0 / 20.0), progress);
}

// The crackle band split: second-order Butterworth at 2 kHz (Q 0.707), run forward and
// backward.
struct BandSplit {
    Section low, high;
};

BandSplit bandSplitAt(double rateHz) {
    constexpr dsp::PerRate<BandSplit> kSplit{{{
        {{0.016818728901948, 0.033637457803895, 0.016818728901948, 1.60105229772851, -0.668327213336304},
         {0.817344877766205, -1.63468975553241, 0.817344877766205, 1.60105229772851,
          -0.668327213336304}},  // 44.1
        {{0.014401103863659, 0.028802207727319, 0.014401103863659, 1.63295500774148, -0.690559423196119},
         {0.8308786077344, -1.6617572154688, 0.8308786077344, 1.63295500774148, -0.690559423196119}},  // 48
        {{0.004603935028493, 0.009207870056986, 0.004603935028493, 1.79907161659565, -0.817487356709623},
         {0.904139743326319, -1.80827948665264, 0.904139743326319, 1.79907161659565,
          -0.817487356709623}},  // 88.2
        {{0.003916076683699, 0.007832153367399, 0.003916076683699, 1.81531791567421, -0.830982222409013},
         {0.911575034520807, -1.82315006904161, 0.911575034520807, 1.81531791567421,
          -0.830982222409013}},  // 96
    }}};
    const std::optional<dsp::StageRate> rate =
        rateHz > 0.0 && rateHz < 1e7 ? dsp::stageRate(static_cast<uint32_t>(std::lround(rateHz)))
                                     : std::nullopt;
    if (rate) return kSplit[*rate];
    return {dsp::butterworthLowPass2Hz(2000.0, rateHz, 0.707),
            dsp::butterworthHighPass2Hz(2000.0, rateHz, 0.707)};
}

}  // namespace

bool PopClick_Crackle(AudioFile& job, double* stereo, bool popClick, bool crackle) {
    if (!popClick && !crackle) {
        QRM_FAIL("bPopClickRemoval or bCrackleRemoval must be set in %s", __func__);
        return false;
    }
    const uint64_t frames = job.dstFrames;
    const double rateHz = job.dstFrameRate;
    const Lengths n = lengthsAt(rateHz);
    if (n.lookAhead > 149) {
        QRM_FAIL("Buffer overrun failure in %s", __func__);
        return false;
    }
    job.setText(Column::state, "Pop-Click Removal: Allocating buffers...");
    if (!job.updateProgressTableText(0)) return false;
    platform::log("<Info>  Pop-Click Removal");
    if (n.window < 2 || n.window >= frames) {
        platform::log("<WARNING>  Track is too short to perform Pop-Click Removal");
        job.error = 0;
        return true;
    }

    ByteBuffer flags;
    SampleBuffer ring, lowBand;
    if (!allocateBuffer(job, flags, frames) || !allocateBuffer(job, ring, 2 * n.window) ||
        (crackle && !allocateBuffer(job, lowBand, 2 * frames)))
        return false;
    job.setText(Column::state, "Pop-Click Removal...");

    const bool firstPassRuns = job.ccc < 20.0;
    const uint64_t f = crackle ? (firstPassRuns ? 18 : 13) : (firstPassRuns ? 10 : 5);
    Progress progress = jobProgress(job, (frames / 100) * f, 0);

    const BandSplit split = bandSplitAt(rateHz);
    const std::span<const Section> low(&split.low, 1), high(&split.high, 1);
    if (crackle) {
        if (!dsp::cascadeInterleaved(low, stereo, lowBand.data(), frames, 2, dsp::Direction::forward,
                                     progress) ||
            !dsp::cascadeInterleaved(low, lowBand.data(), lowBand.data(), frames, 2, dsp::Direction::reverse,
                                     progress))
            return false;
    }
    if (firstPassRuns && !firstPass(stereo, frames, n, flags.data(), ring.data(), progress)) return false;
    if (!secondPass(stereo, frames, n, flags.data(), ring.data(), progress)) return false;
    if (crackle) {
        if (!dsp::cascadeInterleaved(high, stereo, stereo, frames, 2, dsp::Direction::forward, progress) ||
            !dsp::cascadeInterleaved(high, stereo, stereo, frames, 2, dsp::Direction::reverse, progress))
            return false;
        const double* lb = lowBand.data();
        for (uint64_t i = 0; i < 2 * frames; ++i) stereo[i] = lb[i] + stereo[i];
    }
    job.error = 0;
    return true;
}

}  // namespace quiramo
