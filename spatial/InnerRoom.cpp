#include "spatial/InnerRoom.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "platform/Assert.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"

namespace quiramo {
namespace {

using namespace catalogue;

// Own-channel high-pass, 530 Hz: y = b0·x − b0·x[−1] + a·y[−1] (the crossfeed's section).
constexpr dsp::PerRate<dsp::Section> kOwnHighPass{{{
    {0.9633010892879788, -0.9633010892879788, 0.0, 0.9272017776140402, 0.0},  // 44100 Hz
    {0.9664567256528063, -0.9664567256528063, 0.0, 0.9329230491842609, 0.0},  // 48000 Hz
    {0.9813193389946383, -0.9813193389946383, 0.0, 0.9629391320753141, 0.0},  // 88200 Hz
    {0.9827453784941348, -0.9827453784941348, 0.0, 0.965899606046072, 0.0},   // 96000 Hz
}}};

// Cross low-pass, 1000 Hz: y = g·(x + x[−1]) + q·y[−1].
constexpr dsp::PerRate<dsp::Section> kCrossLowPass{{{
    {0.06661340372007263, 0.06661340372007263, 0.0, 0.8667884394996352, 0.0},    // 44100 Hz
    {0.06152655044462871, 0.06152655044462871, 0.0, 0.8769764629927569, 0.0},    // 48000 Hz
    {0.03441182321438735, 0.03441182321438735, 0.0, 0.931184116890369, 0.0},     // 88200 Hz
    {0.031706389159147565, 0.031706389159147565, 0.0, 0.9366022079920614, 0.0},  // 96000 Hz
}}};

constexpr double kDirectGain = 0.63;
constexpr double kHighPassGain = 0.32;
constexpr double kCrossGain = 0.45;
constexpr double kCrossDelaySeconds = 0.0004;

// Reverberation chain: high-pass A = b·(w − w[−1]) + f·A[−1], then low-pass
// T = e·(A + A[−1]) + c·T[−1]. The pair designed at 48 kHz (180 Hz and 3000 Hz) serves
// 44.1 kHz too, and the pair designed at 96 kHz serves 88.2 kHz.
struct ReverbChain {
    dsp::Section highPass;
    dsp::Section lowPass;
};
constexpr ReverbChain kReverbBase{{0.9883274, -0.9883274, 0.0, 0.97671134, 0.0},
                                  {0.1659107, 0.1659107, 0.0, 0.6681786, 0.0}};
constexpr ReverbChain kReverbHigh{{0.9941298, -0.9941298, 0.0, 0.98828788, 0.0},
                                  {0.0896606, 0.0896606, 0.0, 0.82067879, 0.0}};
constexpr dsp::PerRate<ReverbChain> kReverb{{{kReverbBase, kReverbBase, kReverbHigh, kReverbHigh}}};

constexpr double kLeftDelaySeconds = 0.018;
constexpr double kRightDelaySeconds = 0.02;
constexpr double kTapGain = 0.4;

// Frames of a delay, rounded to the nearest frame.
size_t delayFrames(double seconds, uint32_t rate) {
    return static_cast<size_t>(std::trunc(seconds * rate + 0.5));
}

// The common checks of both operations: the stage's figures, a stereo output and a rate
// the tables know. The type is checked by the caller.
std::optional<StageIO> stereoStage(AudioFile& job, unsigned stage, const char* function,
                                   std::optional<dsp::StageRate>& rate) {
    auto io = stageIO(job, stage, function);
    if (!io) return std::nullopt;
    rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Unknown source frame rate in %s", function);
        return std::nullopt;
    }
    if (io->type != kTypeIR) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), function);
        return std::nullopt;
    }
    return io;
}

// Each output channel: 0.63 of itself, 0.32 of its high-passed self and 0.45 of the other
// channel low-passed d frames late. False when the job was stopped.
bool crossfeed(const double* in, double* out, uint64_t frames, const dsp::Section& hp, const dsp::Section& lp,
               size_t d, Progress& progress) {
    dsp::SectionState hpL, hpR, lpL, lpR;
    for (size_t n = 0; n < frames; ++n) {
        const double l = in[2 * n];
        const double r = in[2 * n + 1];
        const double hl = hpL.step(hp, l);
        const double hr = hpR.step(hp, r);
        // The low-passes start at frame d, on the first frame of the track.
        double dl = 0.0, dr = 0.0;
        if (n >= d) {
            dl = lpL.step(lp, in[2 * (n - d)]);
            dr = lpR.step(lp, in[2 * (n - d) + 1]);
        }
        out[2 * n] = kDirectGain * l + kHighPassGain * hl + kCrossGain * dr;
        out[2 * n + 1] = kDirectGain * r + kHighPassGain * hr + kCrossGain * dl;
        if (!progress.step()) return false;
    }
    return true;
}

// The cross-coupled reverberation added in place to a stereo buffer: each channel's
// working signal is its sample plus the opposite chain's tap, and each chain reads its
// channel's working signal u (left) or v (right) frames back. Only those last u and v
// working samples are ever read again, so they live in two rings (zeroed, of u and v
// values) instead of a copy of the whole track; a chain fed the rings' zeros stays at zero,
// which is the chain not yet running. False when the job was stopped.
bool reverberate(double* buffer, uint64_t frames, const ReverbChain& chain, double* ringL, size_t u,
                 double* ringR, size_t v, Progress& progress) {
    dsp::SectionState hpL, lpL, hpR, lpR;
    size_t posL = 0, posR = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double tl = lpL.step(chain.lowPass, hpL.step(chain.highPass, ringL[posL]));
        const double tr = lpR.step(chain.lowPass, hpR.step(chain.highPass, ringR[posR]));
        const double l = buffer[2 * n];
        const double r = buffer[2 * n + 1];
        buffer[2 * n] = l + kTapGain * tl;
        buffer[2 * n + 1] = r + kTapGain * tr;
        // Every tap recirculates through the opposite channel.
        ringL[posL] = l + kTapGain * tr;
        ringR[posR] = r + kTapGain * tl;
        if (++posL == u) posL = 0;
        if (++posR == v) posR = 0;
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

void InnerRoom(AudioFile& job, unsigned stage) {
    std::optional<dsp::StageRate> rate;
    const auto io = stereoStage(job, stage, __func__, rate);
    if (!io) return;
    StageScope scope(job, displayName(kTypeIR));
    if (!scope.ok()) return;
    if (io->outChannels != 2 || io->inChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    if (!crossfeed(io->in, io->out, io->frames, kOwnHighPass[*rate], kCrossLowPass[*rate],
                   delayFrames(kCrossDelaySeconds, io->frameRate), progress))
        return;
    scope.complete();
}

void InnerRoomReverb(AudioFile& job, unsigned stage) {
    std::optional<dsp::StageRate> rate;
    const auto io = stereoStage(job, stage, __func__, rate);
    if (!io) return;
    StageScope scope(job, "Inner Room Reverb");
    if (!scope.ok()) return;
    if (io->outChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    const size_t u = delayFrames(kLeftDelaySeconds, io->frameRate);
    const size_t v = delayFrames(kRightDelaySeconds, io->frameRate);

    // The working signal the chains read back: two rings, not a copy of the track.
    SampleBuffer ring;
    if (!allocateBuffer(job, ring, u + v)) return;
    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    if (!reverberate(io->out, io->frames, kReverb[*rate], ring.data(), u, ring.data() + u, v, progress))
        return;
    scope.complete();
}

}  // namespace quiramo
