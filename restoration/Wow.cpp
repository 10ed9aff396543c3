#include "restoration/Wow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <vector>

#include "core/Progress.h"
#include "dsp/FilterPrimitives.h"
#include "dsp/Sections.h"
#include "dsp/TrackResampling.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"

namespace quiramo {
namespace {

using dsp::Direction;
using dsp::Section;

constexpr uint32_t kStereo = 2;

// ---- Detection filters ----------------------------------------------------------------
// The same coefficients serve every frame rate, so their corners scale with the rate; the
// corners below are those at 44100 Hz. Feedback terms are added (c1 = −a1, c2 = −a2).

struct SpeedFilters {
    Section bandHighPass;  // second order, Q 0.707: keeps the groove's top octaves
    Section firstOrder;    // first-order high-pass (zero at DC), sharpens the band further
    double envelopeGain;
    Section veryLowHighPass;  // at the 1/48 rate, Q 0.707: takes out the balance offset
};

// Index 0: 33⅓ and 45 rpm; index 1: 78 rpm, whose groove carries less top.
constexpr SpeedFilters kSpeedFilters[2] = {
    {// 5512.5 Hz
     {0.569006947223909, -1.13801389444782, 0.569006947223909, 0.94276157849862, -0.333266210397016},
     {0.40054381631, -0.40054381631, 0.0, 0.19891236738, 0.0},
     100.0,
     // 0.074 Hz at the 1/48 rate
     {0.99964365346804, -1.99928730693608, 0.99964365346804, 1.99928717999156, -0.9992874338806}},
    {// 2296.875 Hz
     {0.793159098357017, -1.58631819671403, 0.793159098357017, 1.54307796944352, -0.629558423984544},
     {0.565826248794, -0.565826248794, 0.0, 0.131652497587, 0.0},
     20.0,
     {0.99911168411239, -1.99822336822478, 0.99911168411239, 1.99822257935761, -0.998224157091953}},
};

// Envelope low-pass, second order, Q 0.707, 22.97 Hz.
constexpr Section kEnvelopeLowPass{2.67111726e-06, 5.34223452e-06, 2.67111726e-06, 1.99537130941332,
                                   -0.995381993882358};
// Low-pass at the 1/48 rate, Q 0.707, 1.148 Hz.
constexpr Section kLowPass48{1.5335995576e-05, 3.0671991152e-05, 1.5335995576e-05, 1.98889124687981,
                             -0.98895259086211};
// Low-pass at the 1/1536 rate, Q 0.8, 0.40 Hz (33⅓ and 45 rpm only).
constexpr Section kLowPass1536{0.001832574276561, 0.003665148553122, 0.001832574276561, 1.88857143080641,
                               -0.895901727912657};

constexpr double kRectifiedGain = 4.0;
constexpr double kDifferenceGain = 4.0;
constexpr uint64_t kFirstDecimation = 48;
constexpr uint64_t kSecondDecimation = 32;  // 33⅓ and 45 rpm only

// Symmetric 63-tap low-passes with unity DC gain, from their first 32 taps (the centre tap
// last): taps 33 to 63 mirror taps 31 down to 1.
constexpr size_t kFirTaps = 63;
constexpr std::array<double, kFirTaps> mirrored(const std::array<double, 32>& half) {
    std::array<double, kFirTaps> taps{};
    for (size_t k = 0; k < 32; ++k) taps[k] = half[k];
    for (size_t k = 32; k < kFirTaps; ++k) taps[k] = half[62 - k];
    return taps;
}

// Before the decimation by 48.
constexpr std::array<double, kFirTaps> kFirBeforeFirstDecimation = mirrored({
    0.006699365516731748, 0.007347107607759471, 0.008006363031916024, 0.008675168608114216,
    0.009351458797139346, 0.010033073381170298, 0.010717765966651159, 0.01140321329183338,
    0.012087025314391783, 0.012766756048431294, 0.013439915113952964, 0.014103979955499413,
    0.014756408680355994, 0.015394653460455553, 0.01601617443626003,  0.016618454055706326,
    0.017199011777372365, 0.017755419065279665, 0.01828531460483972,  0.01878641967824088,
    0.01925655365847393,  0.01969364962462191,  0.020095770188415327, 0.020461123799864585,
    0.020788082176540615, 0.02107520035238839,  0.02132124294536209,  0.021525226107056424,
    0.021686503928930984, 0.02180500932944109,  0.021882274776744166, 0.021932629440117923,
});

// Before the decimation by 32.
constexpr std::array<double, kFirTaps> kFirBeforeSecondDecimation = mirrored({
    0.003544687396639519, 0.004294036996623897,  0.005075318578574627, 0.005886013301876119,
    0.006723320987313506, 0.0075841689201054975, 0.008465223159091602, 0.009362902378893893,
    0.010273394253024124, 0.01119267436591963,   0.012116527620658095, 0.013040572086523953,
    0.013960285206548946, 0.014871032259465448,  0.015768096943080546, 0.016646713916770896,
    0.01750210310963586,  0.018329505567927472,  0.019124220581103198, 0.019881643790954917,
    0.0205973059542171,   0.021266911998447314,  0.02188637998886283,  0.022451879620391958,
    0.022959869887179372, 0.023407135717077778,  0.023790823746636193, 0.024108478550946503,
    0.024358084454341615, 0.024538134161683673,  0.024647847878079394, 0.024689413242809127,
});

// Full-rate passes of the detection, each over every sample once: the two halves of the
// band high-pass, the two of the first-order section, gain and rectifier, the two envelope
// passes, gain, left minus right, gain and the final stretch. The FIR with its decimation and
// the passes at the low rates add a few hundredths.
constexpr uint64_t kDetectionPasses = 12;

// ---- Locking ----------------------------------------------------------------------------

constexpr size_t kWindow = 21;      // crossings per least-squares window (ten revolutions)
constexpr size_t kWindowStep = 10;  // windows overlap by eleven crossings
constexpr double kCrossFadeStep = 0.1;
constexpr size_t kLoggedAdditions = 11;
constexpr double kSpacingTolerance = 0.9;  // fitted spacing within 0.9·H … H/0.9

bool cancelled(const AudioFile& job) {
    return (job.error & kErrorCancelled) != 0;
}

// Half revolutions per minute, or 0 for a speed outside the enumeration.
double halfRevolutionsPerMinute(int speed) {
    switch (speed) {
        case 1:
            return 66.66666666666667;  // 33⅓ rpm
        case 2:
            return 90.0;  // 45 rpm
        case 3:
            return 156.0;  // 78 rpm
        default:
            return 0.0;
    }
}

const SpeedFilters* speedFilters(int speed, const char* function) {
    if (halfRevolutionsPerMinute(speed) == 0.0) {
        QRM_FAIL("Unknown rotational speed %d in %s", speed, function);
        return nullptr;
    }
    return &kSpeedFilters[speed == 3 ? 1 : 0];
}

bool lockFailed(AudioFile& job) {
    platform::log("<WARNING> Cannot detect any Wow! to correct in %s", "ControlSinWaveFit");
    job.warning |= kWarningWowNotDetected;
    return false;
}

// ---- Correction -----------------------------------------------------------------------------

struct ChunkPlan {
    uint64_t chunkFrames = 0;  // W
    uint64_t chunks = 0;       // C
    Buffer<int64_t> extra;     // n_j
    int64_t total = 0;         // S
};

// The correction's progress: two walks over the chunks, each reporting every C/50 chunks.
Progress correctionProgress(AudioFile& job, uint64_t chunks) {
    return jobProgress(job, chunks < 50 ? 1 : chunks / 50, 0);
}

uint64_t chunkFrames(const AudioFile& job) {
    return static_cast<uint64_t>(job.dstFrameRate * 0.01);  // 10 ms, truncated
}

// Extra frames per chunk from the control at each chunk's first frame.
bool planChunks(AudioFile& job, const double* control, uint32_t channels, ChunkPlan& plan,
                Progress& progress) {
    const uint64_t frames = job.dstFrames;
    const uint64_t W = plan.chunkFrames;
    const uint64_t C = plan.chunks;
    const uint64_t Q = frames % W;
    if (!allocateBuffer(job, plan.extra, C)) return false;
    const double sway = job.tonearmSwayWow;
    const double startDiameter = job.startDiameterWow;
    const double step = (startDiameter - job.stopDiameterWow) / static_cast<double>(C);
    // A chunk can at most double or vanish: more is no correction, and the limit keeps every
    // repeated or dropped frame a distinct one of its chunk. Only settings outside what the
    // preferences offer (a sway beyond the diameter, a diameter of 0) come near it.
    const double limit = static_cast<double>(W);
    int64_t total = 0;
    for (uint64_t j = 0; j < C; ++j) {
        const double d = startDiameter - static_cast<double>(j) * step;
        const double s = control[j * W * channels];
        const double x = static_cast<double>(W) * sway * s / d;
        int64_t n = std::isfinite(x) ? std::llround(std::clamp(x, -limit, limit)) : 0;
        if (j == C - 1 && Q != 0) n = 0;  // the last partial chunk is left as it is
        plan.extra[j] = n;
        total += n;
        if (!progress.step()) return false;
    }
    plan.total = total;
    platform::log("<Info>  Extra frames to add for wow correction = %ld", static_cast<long>(total));
    return true;
}

// Moves every chunk by the running offset into `out` (at least dstFrames frames, any
// contents), repeating or leaving out its stuff frames, then puts the result in the place of
// `stereo`. The track keeps its length: frames pushed past the end fall off, and when the
// chunks lost frames in all, the track ends in silence.
bool shiftChunks(AudioFile& job, SampleBuffer& stereo, SampleBuffer& out, const ChunkPlan& plan,
                 Progress& progress) {
    const uint64_t frames = job.dstFrames;
    const uint64_t W = plan.chunkFrames;
    const int64_t S = plan.total;
    const double* in = stereo.data();
    double* o = out.data();
    int64_t g = 0;  // output frame minus input frame
    // Frames [from, from + count) of the input to their place in the output, as far as the
    // track reaches. The offset never takes a frame before the start: every frame dropped so
    // far lies before it.
    auto put = [&](uint64_t from, uint64_t count) {
        const auto to = static_cast<uint64_t>(static_cast<int64_t>(from) + g);
        if (to >= frames) return;
        count = std::min(count, frames - to);
        std::copy(in + from * kStereo, in + (from + count) * kStereo, o + to * kStereo);
    };
    for (uint64_t j = 0; j < plan.chunks; ++j) {
        const uint64_t begin = j * W;
        const uint64_t end = std::min(begin + W, frames);
        const int64_t n = plan.extra[j];
        if (n == 0) {
            put(begin, end - begin);
        } else {
            const uint64_t m = static_cast<uint64_t>(n < 0 ? -n : n);
            uint64_t from = begin;
            uint64_t stuffed = 0;
            for (uint64_t k = 0; k < m; ++k) {
                const uint64_t p = begin + k * W / m;
                if (p < from || p >= end) continue;  // a position taken twice, or outside the chunk
                put(from, p - from);
                if (n > 0) {
                    put(p, 1);
                    ++g;
                    put(p, 1);
                } else {
                    --g;
                }
                from = p + 1;
                ++stuffed;
            }
            if (stuffed != m) {
                QRM_FAIL("Wow array size (%lu) does not match stuff size (%lu) in %s",
                         static_cast<unsigned long>(stuffed), static_cast<unsigned long>(m), "WowCorrection");
                return false;
            }
            put(from, end - from);
        }
        if (!progress.step()) return false;
    }
    if (g != S) {
        QRM_FAIL("wowOffset (%ld) and wowOffsetTotal (%ld) are not equal in %s", static_cast<long>(g),
                 static_cast<long>(S), "WowCorrection");
        return false;
    }
    // Every output frame before frames + S was written; with S < 0 the rest is silence.
    const uint64_t written = S < 0 ? frames - static_cast<uint64_t>(-S) : frames;
    std::fill(o + written * kStereo, o + frames * kStereo, 0.0);
    if (stereo.size() == out.size()) {
        stereo = std::move(out);
    } else {
        std::copy(o, o + frames * kStereo, stereo.data());
    }
    return true;
}

bool startCorrection(AudioFile& job, ChunkPlan& plan) {
    job.setText(Column::state, "Wow Correction...");
    if (!job.updateProgressTableText(0)) return false;
    plan.chunkFrames = chunkFrames(job);
    if (plan.chunkFrames == 0) {
        QRM_FAIL("Unexpected frame rate %f in %s", job.dstFrameRate, "WowCorrection");
        return false;
    }
    const uint64_t frames = job.dstFrames;
    plan.chunks = frames / plan.chunkFrames + (frames % plan.chunkFrames != 0 ? 1 : 0);
    return true;
}

bool hasStereoFrames(const SampleBuffer& stereo, uint64_t frames, const char* function) {
    if (stereo.size() / kStereo < frames) {
        QRM_FAIL("Missing stage buffer in %s", function);
        return false;
    }
    return true;
}

}  // namespace

bool WowDetection(AudioFile& job, const double* source, double* a, double* b) {
    const SpeedFilters* f = speedFilters(job.rotationalSpeedWow, __func__);
    if (f == nullptr) return false;
    const bool slowSpeeds = job.rotationalSpeedWow != 3;
    const uint64_t frames = job.dstFrames;
    job.setText(Column::state, "Wow Detection...");
    if (!job.updateProgressTableText(0)) return false;
    Progress p = jobProgress(job, progressInterval(frames * kStereo, kDetectionPasses), 0);
    const auto fwd = Direction::forward, rev = Direction::reverse;

    // Band high-pass forward twice, then backward twice: zero phase. Every pass ends in b.
    const Section band[] = {f->bandHighPass, f->bandHighPass};
    if (!dsp::cascadeInterleaved(band, source, b, frames, kStereo, fwd, p)) return false;
    if (!dsp::cascadeInterleaved(band, b, b, frames, kStereo, rev, p)) return false;
    const Section first[] = {f->firstOrder};
    if (!dsp::cascadeInterleaved(first, b, b, frames, kStereo, fwd, p)) return false;
    if (!dsp::cascadeInterleaved(first, b, b, frames, kStereo, rev, p)) return false;

    // The envelope of each channel's top band.
    dsp::gain(b, frames, kStereo, kRectifiedGain, p);
    dsp::rectify(b, frames, kStereo, p);
    if (cancelled(job)) return false;
    const Section envelope[] = {kEnvelopeLowPass};
    if (!dsp::cascadeInterleaved(envelope, b, b, frames, kStereo, fwd, p)) return false;
    if (!dsp::cascadeInterleaved(envelope, b, b, frames, kStereo, rev, p)) return false;

    // The balance: left envelope minus right, in both channels.
    dsp::gain(b, frames, kStereo, f->envelopeGain, p);
    dsp::leftMinusRight(b, frames, kStereo, p);
    dsp::gain(b, frames, kStereo, kDifferenceGain, p);
    if (cancelled(job)) return false;

    // Down to 1/48 of the rate: the FIR and the decimation in one pass that computes only the
    // outputs the decimation keeps. The short track lives in a from here; the frames past
    // ⌈frames / 48⌉ are padding, and the filters at the low rates run over the frames that
    // hold data only.
    dsp::firShrinkTrack(b, a, frames, kStereo, kFirBeforeFirstDecimation.data(), kFirTaps, kFirstDecimation,
                        p);
    if (cancelled(job)) return false;
    const uint64_t frames48 = frames / kFirstDecimation + (frames % kFirstDecimation != 0 ? 1 : 0);
    const Section lowPass48[] = {kLowPass48, kLowPass48};
    if (!dsp::cascadeInterleaved(lowPass48, a, a, frames48, kStereo, fwd, p)) return false;
    if (!dsp::cascadeInterleaved(lowPass48, a, a, frames48, kStereo, rev, p)) return false;
    const Section veryLow[] = {f->veryLowHighPass, f->veryLowHighPass};
    if (!dsp::cascadeInterleaved(veryLow, a, a, frames48, kStereo, fwd, p)) return false;
    if (!dsp::cascadeInterleaved(veryLow, a, a, frames48, kStereo, rev, p)) return false;

    if (slowSpeeds) {
        // A further 1/32 for the slow turntable speeds, and back to 1/48.
        dsp::firShrinkTrack(a, b, frames48, kStereo, kFirBeforeSecondDecimation.data(), kFirTaps,
                            kSecondDecimation, p);
        if (cancelled(job)) return false;
        const uint64_t frames1536 =
            frames48 / kSecondDecimation + (frames48 % kSecondDecimation != 0 ? 1 : 0);
        const Section lowPass1536[] = {kLowPass1536, kLowPass1536};
        if (!dsp::cascadeInterleaved(lowPass1536, b, b, frames1536, kStereo, fwd, p)) return false;
        if (!dsp::cascadeInterleaved(lowPass1536, b, b, frames1536, kStereo, rev, p)) return false;
        dsp::stretchTrack(b, a, frames48, kStereo, kSecondDecimation, p);
        if (cancelled(job)) return false;
    }

    // Back to the full rate, from a copy of the short track.
    std::copy(a, a + frames48 * kStereo, b);
    dsp::stretchTrack(b, a, frames, kStereo, kFirstDecimation, p);
    return !cancelled(job);
}

bool ControlSinWaveFit(AudioFile& job, const double* control, double* output, uint64_t frames,
                       uint32_t channels) {
    const double halfRevolutions = halfRevolutionsPerMinute(job.rotationalSpeedWow);
    if (halfRevolutions == 0.0) {
        QRM_FAIL("Unknown rotational speed %d in %s", job.rotationalSpeedWow, __func__);
        return false;
    }
    job.setText(Column::state, "Wow Detection Locking...");
    if (!job.updateProgressTableText(0)) return false;
    Progress p = jobProgress(job, progressInterval(frames, 2), 0);
    const size_t C = channels;
    try {
        // Zero crossings of channel 0, with the sign the signal takes on.
        std::vector<double> position;
        std::vector<bool> rising;  // true: became non-negative
        if (frames > 0) {
            bool current = control[0] >= 0.0;
            for (uint64_t n = 1; n < frames; ++n) {
                const double x = control[n * C];
                const bool sign = x >= 0.0;
                if (sign != current) {
                    platform::log("<Info> Wow! zero origin change %-7lu: %-10lu: %f",
                                  static_cast<unsigned long>(position.size()), static_cast<unsigned long>(n),
                                  x);
                    position.push_back(static_cast<double>(n));
                    rising.push_back(sign);
                    current = sign;
                }
                if (!p.step()) return false;
            }
        }
        // Nothing to lock to without two crossings.
        if (position.size() < 2) return lockFailed(job);

        // Intervals around each crossing, relative to their mean.
        size_t count = position.size();
        std::vector<double> interval(count);
        interval[0] = 2.0 * (position[1] - position[0]);
        interval[count - 1] = 2.0 * (position[count - 1] - position[count - 2]);
        for (size_t i = 1; i + 1 < count; ++i) interval[i] = position[i + 1] - position[i - 1];
        double mean = 0.0;
        for (double d : interval) mean += d;
        mean /= static_cast<double>(count);
        std::vector<double> relative(count);
        for (size_t i = 0; i < count; ++i) relative[i] = interval[i] / mean - 1.0;
        QRM_ASSERT(interval.size() == count, "Array size mismatch in %s (zeroCrossDiffArray)", __func__);
        QRM_ASSERT(relative.size() == count, "Array size mismatch in %s (zeroCrossDiffPercentArray)",
                   __func__);

        // Rogue points: a crossing that comes far too early between two that come early.
        std::vector<bool> rogue(count, false);
        QRM_ASSERT(rogue.size() == count, "Array size mismatch in %s (zeroCrossRogueArray)", __func__);
        const size_t last = count - 1;
        for (size_t i = 0; i < count; ++i) {
            if (i == 0) {
                rogue[i] = relative[0] < -0.4 && relative[1] < -0.15;
            } else if (i == last) {
                rogue[i] = relative[last - 1] < -0.15 && relative[last] < -0.4;
            } else {
                rogue[i] = relative[i - 1] < -0.15 && relative[i] < -0.4 && relative[i + 1] < -0.15;
            }
            if (rogue[i]) {
                platform::log("<Info> Wow! removed rogue point %-7lu: %-4hhd: %f",
                              static_cast<unsigned long>(i), static_cast<signed char>(1), relative[i]);
            }
        }
        // A spurious crossing comes with its twin (the control dips across zero and back):
        // in the middle only pairs go, so the signs keep alternating. A rogue run at the
        // start and a rogue last point go as they are.
        size_t i = 0;
        if (rogue[0]) {
            while (i < count && rogue[i]) ++i;
        }
        for (; i < count; ++i) {
            if (!rogue[i] || i == last) continue;
            if (rogue[i + 1]) {
                ++i;
            } else {
                rogue[i] = false;
            }
        }
        for (size_t k = count; k-- > 0;) {
            if (!rogue[k]) continue;
            position.erase(position.begin() + static_cast<std::ptrdiff_t>(k));
            rising.erase(rising.begin() + static_cast<std::ptrdiff_t>(k));
            interval.erase(interval.begin() + static_cast<std::ptrdiff_t>(k));
            relative.erase(relative.begin() + static_cast<std::ptrdiff_t>(k));
            rogue.erase(rogue.begin() + static_cast<std::ptrdiff_t>(k));
        }
        count = position.size();
        if (count < 2) return lockFailed(job);

        // Crossings half a revolution apart, fitted in overlapping windows.
        const double H = job.dstFrameRate * 60.0 / halfRevolutions;
        const double lastFrame = frames > 0 ? static_cast<double>(frames - 1) : 0.0;
        std::vector<double> locked;
        locked.reserve(count);
        // The windows go on while there are crossings no window has fitted yet. A window
        // after the one that reached the last crossing would only refit a few crossings
        // already locked: its slope would rest on one or two intervals (or, through a single
        // crossing, be no number at all) and could throw away a lock that every full window
        // found.
        for (size_t s = 0, e = 0; e < count; s += kWindowStep) {
            e = std::min(s + kWindow, count);
            const double n = static_cast<double>(e - s);
            double iMean = 0.0, zMean = 0.0;
            for (size_t k = s; k < e; ++k) {
                iMean += static_cast<double>(k);
                zMean += position[k];
            }
            iMean /= n;
            zMean /= n;
            double num = 0.0, den = 0.0;
            for (size_t k = s; k < e; ++k) {
                const double di = static_cast<double>(k) - iMean;
                num += di * (position[k] - zMean);
                den += di * di;
            }
            const double slope = num / den;
            if (slope <= kSpacingTolerance * H || slope >= H / kSpacingTolerance) return lockFailed(job);
            const double intercept = zMean - iMean * slope;
            double w = 0.0;
            for (size_t k = s; k < e; ++k) {
                const double fitted = std::clamp(slope * static_cast<double>(k) + intercept, 0.0, lastFrame);
                if (k >= locked.size()) {
                    locked.push_back(fitted);
                    if (k < kLoggedAdditions) {
                        platform::log("<Info> Wow! zero origin change (add) %-7lu: %-10f",
                                      static_cast<unsigned long>(k), fitted);
                    }
                    continue;
                }
                if (w > 1.0) {
                    QRM_FAIL("Cross-fade weight %f above 1 in %s", w, __func__);
                    return false;
                }
                locked[k] = (1.0 - w) * locked[k] + w * fitted;
                if (w != 0.0) {
                    platform::log("<Info> Wow! zero origin change (mod) %-7lu: %-10f",
                                  static_cast<unsigned long>(k), locked[k]);
                }
                w += kCrossFadeStep;
            }
        }
        if (locked.size() != count || rising.size() != count) {
            QRM_FAIL("Array size mismatch in %s", __func__);
            return false;
        }

        // Half-sine arcs between the locked crossings, negative after a rising one; the
        // first arc reaches back to the start, the last one on to the end.
        for (size_t k = 0; k + 1 < count; ++k) {
            const double p0 = locked[k];
            const double span = locked[k + 1] - p0;
            const uint64_t from = k == 0 ? 0 : static_cast<uint64_t>(std::ceil(p0));
            const uint64_t to = k + 2 == count ? frames : static_cast<uint64_t>(std::ceil(locked[k + 1]));
            const double sign = rising[k] ? -1.0 : 1.0;
            for (uint64_t n = from; n < to; ++n) {
                // Two fitted crossings clamped onto the same end frame leave no arc to draw.
                const double v =
                    span > 0.0 ? sign * std::sin(std::numbers::pi * (static_cast<double>(n) - p0) / span)
                               : 0.0;
                for (size_t c = 0; c < C; ++c) output[n * C + c] = v;
                if (!p.step()) return false;
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        reportAllocationFailure(job);
        return false;
    }
}

bool WowCorrectFromControl(AudioFile& job, SampleBuffer& stereo, const double* control,
                           uint32_t controlChannels) {
    if (!hasStereoFrames(stereo, job.dstFrames, __func__)) return false;
    ChunkPlan plan;
    if (!startCorrection(job, plan)) return false;
    Progress p = correctionProgress(job, plan.chunks);
    SampleBuffer out;
    return planChunks(job, control, controlChannels, plan, p) &&
           allocateBuffer(job, out, job.dstFrames * kStereo) && shiftChunks(job, stereo, out, plan, p);
}

bool WowCorrection(AudioFile& job, SampleBuffer& stereo) {
    const uint64_t frames = job.dstFrames;
    if (!hasStereoFrames(stereo, frames, __func__)) return false;
    SampleBuffer a, b;
    if (!allocateBuffer(job, a, frames * kStereo) || !allocateBuffer(job, b, frames * kStereo)) return false;
    if (!WowDetection(job, stereo.data(), a.data(), b.data())) return false;
    const bool locked = ControlSinWaveFit(job, a.data(), b.data(), frames, kStereo);
    if (job.error & (kErrorCancelled | kErrorMemory)) return false;
    if (!locked) return true;  // the warning is set; the audio stays as it was

    // One control value per chunk is all the correction reads: the first working track goes,
    // and the second one takes the corrected audio.
    a.release();
    ChunkPlan plan;
    if (!startCorrection(job, plan)) return false;
    Progress p = correctionProgress(job, plan.chunks);
    return planChunks(job, b.data(), kStereo, plan, p) && shiftChunks(job, stereo, b, plan, p);
}

}  // namespace quiramo
