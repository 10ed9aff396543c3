#include "spatial/CD4Quadraphonic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/Progress.h"
#include "dsp/Sections.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"
#include "spatial/SurroundChannels.h"

namespace quiramo {
namespace {

using namespace catalogue;
using dsp::ConstLane;
using dsp::Direction;
using dsp::Lane;
using dsp::Section;

// The filters, all at 96 kHz (the only rate a CD-4 needle-drop is decoded at).
// Band split: second-order Butterworth low-pass, −3 dB at 15 kHz, run forward then backward.
constexpr Section kBandSplit = {0.139931461790277, 0.279862923580554, 0.139931461790277, 0.699698900564656,
                                -0.259424747725763};
// JVC correction: unity at DC and at high frequencies, a dip of about −12 dB near 700 Hz.
constexpr Section kJvcCorrection = {0.988766595191601, -1.96792954862946, 0.981230107701185, 1.96792954862946,
                                    -0.969996702892786};
// JVC band-pass: 0 dB at 1 kHz, −3 dB near 190 Hz and 5 kHz; run forward then backward, twice.
constexpr Section kJvcBandPass = {0.140530059044362, 0.0, -0.140530059044362, 1.71525949967588,
                                  -0.718939881911275};
// High-Quality de-emphasis, a first-order shelf (800 Hz turnover, 8 kHz zero, −20 dB above):
// y = 0.1·x + 0.9·w, w the 800 Hz low-pass below.
constexpr Section kHqLowPass = {0.025517716643, 0.025517716643, 0.0, 0.948964566715, 0.0};
constexpr double kHqDirect = 0.1;
constexpr double kHqLowPassShare = 0.9;

constexpr double kRadarDbfs = -30.0;                   // a subcarrier at or below this is no subcarrier
constexpr double kAgcThreshold = 0.05011872336272722;  // −26 dBFS
constexpr double kAgcRecovery = 1.011645;              // about 0.1 dB per chunk
constexpr uint64_t kAgcChunk = 100;                    // samples
constexpr double kSubcarrierGain = 7.079457843841379;  // +17 dB
constexpr double kCrosstalk = 0.2;                     // DAROZ-AD crosstalk compensation
constexpr double kBasebandBoost = 1.5848931924611136;  // +4 dB

// The discriminator's taps: x[n]·(x[n − 9] − x[n − 7]).
constexpr size_t kHistory = 10;
constexpr size_t kFarTap = 9;
constexpr size_t kNearTap = 7;

// Output matrix rows: L = m·M + s·S + d·D, R = m·M − s·S + d·D, Ls = rm·M + rs·S − rd·D,
// Rs = rm·M − rs·S − rd·D.
struct Matrix {
    double m, s, d, rm, rs, rd;
};
constexpr Matrix kJvcMatrix = {1.0, 0.75, 0.25, 0.75, 1.0, 0.25};
constexpr Matrix kHqMatrix = {0.8, 0.6, 0.6, 0.8, 0.6, 0.6};

struct Cd4Stage {
    bool highQuality = false;
    double* input = nullptr;  // the stage input: the needle-drop, then the baseband mid and side
    double* sub = nullptr;    // the subcarrier pair, then D in both channels
    double* out = nullptr;    // six channels
    uint64_t frames = 0;
    double fullScale = 0.0;
};

// The consistency checks both operations share; nothing when one fails.
std::optional<Cd4Stage> cd4Stage(AudioFile& job, unsigned stage, const char* function) {
    const uint64_t type = stage == 2 ? job.filterType_2 : job.filterType_1;
    if (type != kTypeCD4 && type != kTypeCD4HQ) {
        QRM_FAIL("Filter type is unknown in %s", function);
        return std::nullopt;
    }
    if (job.srcFrames != job.dstFrames) {
        QRM_FAIL("_srcFrames does not equal _dstFrames in %s", function);
        return std::nullopt;
    }
    if (job.audioBuf_0_sub.size() < size_t{job.dstFrames} * job.srcChannels || job.audioBuf_0_sub.empty()) {
        QRM_FAIL("_audioBuf_0_sub is not allocated in %s", function);
        return std::nullopt;
    }
    if (stage != 1) {
        QRM_FAIL("The enhancement number must be 1 in %s", function);
        return std::nullopt;
    }
    const auto io = stageIO(job, stage, function);
    if (!io) return std::nullopt;
    if (io->outChannels != 6) {
        QRM_FAIL("The number of channels must be 6 in %s", function);
        return std::nullopt;
    }
    if (io->inChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", function);
        return std::nullopt;
    }
    if (job.srcFrameRate != 96000.0 || job.dstFrameRate != 96000.0) {
        QRM_FAIL("Source and destination frame rates must be 96kHz in %s", function);
        return std::nullopt;
    }
    Cd4Stage s;
    s.highQuality = type == kTypeCD4HQ;
    s.input = job.audioBuf_0.data();
    s.sub = job.audioBuf_0_sub.data();
    s.out = io->out;
    s.frames = io->frames;
    s.fullScale = std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1);
    return s;
}

double rmsOf(double sumOfSquares, uint64_t frames) {
    return frames == 0 ? 0.0 : std::sqrt(sumOfSquares / static_cast<double>(frames));
}

// ---- Phase A: input matrix ------------------------------------------------------------------

// Cartridge balance, the zero-phase 15 kHz split (the low band lands in the subcarrier
// buffer and is taken back out of it at once, so no track-long scratch copy is needed), the
// subcarrier as what lies above, and the baseband as mid and side.
bool inputMatrix(AudioFile& job, const Cd4Stage& s) {
    const bool balance = job.useCartridgeBalanceCD4;
    const uint64_t frames = s.frames;
    Progress progress = jobProgress(job, progressInterval(frames, balance ? 6 : 5), 0);
    if (balance) {
        // A silent channel gives no usable ratio; nothing is balanced then.
        const double ratio = std::isfinite(job.rmsRatio) && job.rmsRatio > 0.0 ? job.rmsRatio : 1.0;
        platform::log("<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = %.5f (%.3f dBFS)", ratio,
                      20.0 * std::log10(ratio));
        // The ratio is one of powers (sums of squares): its fourth root brings each channel
        // half way (in dB) towards the other, so both end with the same RMS.
        const double left = std::pow(ratio, -0.25);
        const double right = std::pow(ratio, 0.25);
        for (uint64_t n = 0; n < frames; ++n) {
            s.input[2 * n] *= left;
            s.input[2 * n + 1] *= right;
            if (!progress.step()) return false;
        }
        // Applied once: nothing later balances the pair again.
        job.rmsRatio = 1.0;
    }

    const ConstLane in[2] = {dsp::channelLane(static_cast<const double*>(s.input), 2, 0),
                             dsp::channelLane(static_cast<const double*>(s.input), 2, 1)};
    const Lane low[2] = {dsp::channelLane(s.sub, 2, 0), dsp::channelLane(s.sub, 2, 1)};
    const ConstLane lowRead[2] = {low[0], low[1]};
    if (!dsp::cascadeLanes({&kBandSplit, 1}, in, low, frames, Direction::forward, progress)) return false;
    if (!dsp::cascadeLanes({&kBandSplit, 1}, lowRead, low, frames, Direction::reverse, progress))
        return false;

    for (uint64_t n = 0; n < frames; ++n) {
        double* x = s.input + 2 * n;
        double* sub = s.sub + 2 * n;
        const double lb = sub[0], rb = sub[1];
        sub[0] = x[0] - lb;
        sub[1] = x[1] - rb;
        x[0] = (lb + rb) / 2.0;
        x[1] = (lb - rb) / 2.0;
        if (!progress.step()) return false;
    }
    return true;
}

// ---- Phase B: subcarrier processing ---------------------------------------------------------

// The subcarrier's level per channel, and whether it is there at all. Logs both channels
// whatever the first one gives.
bool radarPresent(AudioFile& job, const Cd4Stage& s, Progress& progress, bool& present) {
    double sum[2] = {0.0, 0.0};
    for (uint64_t n = 0; n < s.frames; ++n) {
        sum[0] += s.sub[2 * n] * s.sub[2 * n];
        sum[1] += s.sub[2 * n + 1] * s.sub[2 * n + 1];
        if (!progress.step()) return false;
    }
    present = true;
    for (unsigned c = 0; c < 2; ++c) {
        const double rms = rmsOf(sum[c], s.frames);
        const double dbfs = 20.0 * std::log10(rms / s.fullScale);
        platform::log("<Info>  Subcarrier Ch%u: RMS = %.1f (%.1f dBFS)", c, rms, dbfs);
        if (!(dbfs > kRadarDbfs)) {
            platform::log(
                "<WARNING> No RADAR. Subcarrier RMS for ch%u is %.1f (less than -30.0dBFS). Either the "
                "disc is ruined, or the needle-drop set-up is inadequate, or the user is attempting to "
                "decode a standard stereo disc",
                c, dbfs);
            job.warning |= kWarningNoRadar;
            present = false;
        }
    }
    return true;
}

// False when the job is to stop; `present` says whether the demodulation is to follow.
bool subcarrierProcessing(AudioFile& job, const Cd4Stage& s, bool& present) {
    StageScope scope(job, "CD-4 Quadraphonic Subcarrier Processing");
    if (!scope.ok()) return false;
    const bool crosstalk = job.usePhlux2CrosstalkCD4;
    Progress progress = jobProgress(job, progressInterval(s.frames, crosstalk ? 4 : 3), 0);
    if (!radarPresent(job, s, progress, present)) return false;
    if (!present) {
        // No difference signal: the output becomes the baseband matrix alone.
        std::fill(s.sub, s.sub + 2 * s.frames, 0.0);
        return job.updateProgressTableText(100);
    }
    if (crosstalk) {
        for (uint64_t n = 0; n < s.frames; ++n) {
            double* x = s.sub + 2 * n;
            const double l = x[0], r = x[1];
            x[0] = l - kCrosstalk * r;
            x[1] = r - kCrosstalk * l;
            if (!progress.step()) return false;
        }
    }
    for (unsigned c = 0; c < 2; ++c) {
        cd4::AgcCount count;
        if (!cd4::automaticGain(dsp::channelLane(s.sub, 2, c), s.frames, kAgcThreshold * s.fullScale,
                                kSubcarrierGain, progress, count))
            return false;
        platform::log("<Info>  Ch%u: AGC applied to %lu of %lu chunks of 100 samples", c,
                      static_cast<unsigned long>(count.treated), static_cast<unsigned long>(count.chunks));
    }
    return true;
}

// ---- Phase C: FM discriminator --------------------------------------------------------------

bool discriminator(AudioFile& job, const Cd4Stage& s) {
    const uint64_t frames = s.frames;
    Progress progress = jobProgress(job, progressInterval(frames, s.highQuality ? 2 : 6), 0);

    // D[n] = (x0[n]·(x0[n − 9] − x0[n − 7]) + x1[n]·(x1[n − 9] − x1[n − 7])) / F: both
    // channels' products summed into one difference signal, written to both channels.
    double h0[kHistory] = {}, h1[kHistory] = {};
    size_t now = 0;  // where x[n] goes; x[n − k] sits k places back
    const auto back = [&now](size_t k) { return (now + kHistory - k) % kHistory; };
    for (uint64_t n = 0; n < frames; ++n) {
        double* x = s.sub + 2 * n;
        const double x0 = x[0], x1 = x[1];
        const size_t older = back(kFarTap), newer = back(kNearTap);
        const double d = (x0 * (h0[older] - h0[newer]) + x1 * (h1[older] - h1[newer])) / s.fullScale;
        h0[now] = x0;
        h1[now] = x1;
        now = now + 1 == kHistory ? 0 : now + 1;
        x[0] = d;
        x[1] = d;
        if (!progress.step()) return false;
    }

    const Lane d = dsp::channelLane(s.sub, 2, 0);
    if (s.highQuality) {
        dsp::SectionState lowPass;
        for (uint64_t n = 0; n < frames; ++n) {
            double* x = s.sub + 2 * n;
            const double y = kHqDirect * x[0] + kHqLowPassShare * lowPass.step(kHqLowPass, x[0]);
            x[0] = y;
            x[1] = y;
            if (!progress.step()) return false;
        }
        return true;
    }
    // D is the same in both channels: one lane is filtered (in place) and copied across.
    const Section correctionThenBandPass[2] = {kJvcCorrection, kJvcBandPass};
    if (!dsp::cascade(correctionThenBandPass, d, d, frames, Direction::forward, progress)) return false;
    if (!dsp::cascade({&kJvcBandPass, 1}, d, d, frames, Direction::reverse, progress)) return false;
    if (!dsp::cascade({&kJvcBandPass, 1}, d, d, frames, Direction::forward, progress)) return false;
    if (!dsp::cascade({&kJvcBandPass, 1}, d, d, frames, Direction::reverse, progress)) return false;
    for (uint64_t n = 0; n < frames; ++n) {
        s.sub[2 * n + 1] = s.sub[2 * n];
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

bool cd4::automaticGain(Lane x, uint64_t frames, double threshold, double makeUp, Progress& progress,
                        AgcCount& count) {
    count = {0, (frames + kAgcChunk - 1) / kAgcChunk};
    double g = 1.0;
    for (uint64_t start = 0; start < frames; start += kAgcChunk) {
        const uint64_t length = std::min(kAgcChunk, frames - start);
        if (g < 1.0) g *= kAgcRecovery;
        uint64_t above = 0;
        double peak = 0.0;
        for (uint64_t i = start; i < start + length; ++i) {
            const double a = std::abs(x[i]);
            if (a > threshold) ++above;
            peak = std::max(peak, a);
        }
        if (2 * above > length) {
            g = std::min(threshold / peak, g);
            ++count.treated;
        }
        if (g < 1.0) {
            for (uint64_t i = start; i < start + length; ++i) x[i] = x[i] * g * makeUp;
        } else {
            g = 1.0;
            for (uint64_t i = start; i < start + length; ++i) x[i] *= makeUp;
        }
        if (!progress.steps(length)) return false;
    }
    return true;
}

void CD4_Quadraphonic_1_InputSubFM(AudioFile& job, unsigned stage) {
    const auto s = cd4Stage(job, stage, __func__);
    if (!s || job.error != 0) return;
    {
        StageScope scope(job, "CD-4 Quadraphonic Input Matrix");
        if (!scope.ok()) return;
        showSurroundChannels(job, "2 > 4.0");
        if (!inputMatrix(job, *s)) return;
    }
    bool present = false;
    if (!subcarrierProcessing(job, *s, present) || !present) return;

    StageScope scope(job, "CD-4 Quadraphonic FM Discriminator");
    if (!scope.ok()) return;
    if (!discriminator(job, *s)) return;
    scope.complete();
}

void CD4_Quadraphonic_2_LevelCompOutput(AudioFile& job, unsigned stage) {
    const auto s = cd4Stage(job, stage, __func__);
    if (!s) return;
    const uint64_t frames = s->frames;
    double* out = s->out;
    double gain = 1.0;
    Progress progress;
    if (!(job.warning & kWarningNoRadar)) {
        StageScope scope(job, "CD-4 Quadraphonic Level Matcher");
        if (!scope.ok()) return;
        progress = jobProgress(job, progressInterval(frames, 2), 0);
        // The baseband up 4 dB, then D brought to its level.
        double sumM = 0.0, sumD = 0.0;
        for (uint64_t n = 0; n < frames; ++n) {
            double* o = out + 6 * n;
            o[0] *= kBasebandBoost;
            o[1] *= kBasebandBoost;
            sumM += o[0] * o[0];
            sumD += s->sub[2 * n] * s->sub[2 * n];
            if (!progress.step()) return;
        }
        const double rmsD = rmsOf(sumD, frames);
        if (rmsD != 0.0) gain = rmsOf(sumM, frames) / rmsD;
    } else {
        // Nothing to match: the matrix alone runs, under the state the chain left.
        progress = jobProgress(job, progressInterval(frames), 100);
    }

    const Matrix& k = s->highQuality ? kHqMatrix : kJvcMatrix;
    const bool rearIsD = job.outputCD4 == 2;
    for (uint64_t n = 0; n < frames; ++n) {
        double* o = out + 6 * n;
        const double m = o[0], side = o[1], d = s->sub[2 * n] * gain;
        o[0] = k.m * m + k.s * side + k.d * d;
        o[1] = k.m * m - k.s * side + k.d * d;
        o[2] = 0.0;
        o[3] = 0.0;
        if (rearIsD) {
            o[4] = d;
            o[5] = d;
        } else {
            o[4] = k.rm * m + k.rs * side - k.rd * d;
            o[5] = k.rm * m - k.rs * side - k.rd * d;
        }
        if (!progress.step()) return;
    }
}

}  // namespace quiramo
