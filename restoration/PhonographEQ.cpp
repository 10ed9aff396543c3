#include "restoration/PhonographEQ.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Buffer.h"
#include "core/Progress.h"
#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "dsp/SegmentedPass.h"
#include "dsp/StereoPair.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"
#include "restoration/HumRemoval.h"
#include "restoration/PhonographStages.h"
#include "restoration/PopClick.h"
#include "restoration/ReplayCurves.h"
#include "restoration/Wow.h"
#include "restoration/SingleFilters.h"

namespace quiramo {
namespace {

using namespace catalogue;
using restoration::ChannelRegime;
using restoration::ReplayCurve;

constexpr const char* kRumbleName = "Veltrane Rumble Filter";

// What runs for this job: the switches of the restoration stages in chain order, and the
// equalisation stage (11).
struct Chain {
    bool gainRanging = false;         // 1
    bool cartridgeBalance = false;    // 2
    bool discEchoRemoval = false;     // 3
    bool wowCorrection = false;       // 4
    bool responseCorrection = false;  // 5
    bool popClick = false;            // 6, pop/click removal
    bool crackle = false;             // 6, crackle removal
    bool lpDistortionCancel = false;  // 8
    int needleScratch = 0;            // 9: 2 plain, 3 gradient with the exciter chain, 0 off
    bool kestrelOne = false;          // 10
    bool humRemoval = false;          // 12

    // 11: the curve (nullptr: the rumble filter alone), the regime it is followed by, the
    // rumble filter, and the name the stage shows.
    const ReplayCurve* curve = nullptr;
    const ChannelRegime* regime = nullptr;
    bool rumble = false;
    const char* name = "";

    // The stereo temporary buffer serves the exciter chain after the gradient needle-scratch
    // filter, the one stage that needs it. The needle-scratch filters run in place, and the
    // rumble filter runs forward into the destination and back in place.
    bool needsScratch() const { return needleScratch == 3; }
};

// The chain of the job's type, or nothing after a consistency failure.
std::optional<Chain> planChain(const AudioFile& job, const StageIO& io) {
    const bool cd4 = (io.type & kCd4Types) && !(io.type & (io.type - 1));
    const bool twoChannel = (io.type & kPhonographStereoTypes) && !(io.type & (io.type - 1));
    if (!cd4 && !twoChannel) {
        QRM_FAIL("Filter type is unknown in %s", "PhonographEQ");
        return std::nullopt;
    }
    if (io.inChannels != 2 || (twoChannel && io.outChannels != 2)) {
        QRM_FAIL("The number of channels must be 2 in %s", "PhonographEQ");
        return std::nullopt;
    }
    if (cd4 && io.outChannels != 6) {
        QRM_FAIL("The number of channels must be 6 in %s", "PhonographEQ");
        return std::nullopt;
    }

    Chain c;
    if (cd4) {
        c.popClick = job.popClickCD4 == 2;
        c.kestrelOne = job.useKestrelOneCD4;
        c.curve = restoration::replayCurve(kTypePA1);
        c.name = displayName(kTypePA1);
        // The baseband arrives as mid and side: the phonograph regime, a choice for
        // ordinary records, would mix them and ruin the decode, so the pair stays as it is.
        c.regime = restoration::channelRegime(1);
        c.rumble = job.useRumbleFilterCD4;
        c.humRemoval = job.useHumFilterCD4;
    } else if (io.type == kTypeRF) {
        c.rumble = true;
    } else if (io.type == kTypeCD) {
        c.curve = restoration::replayCurve(kTypeCD);
        c.name = displayName(kTypeCD);
    } else {
        c.gainRanging = job.useGainRanging;
        c.cartridgeBalance = job.useCartridgeBalance;
        c.discEchoRemoval = job.useDiscEchoRemoval;
        c.wowCorrection = job.useWowCorrection;
        c.responseCorrection = job.usePhlux2ResponseCorrection;
        c.popClick = job.phonographPopClick == 2;
        c.crackle = job.phonographPopClick == 3;
        c.lpDistortionCancel = job.useLpDistortionCancel;
        c.needleScratch =
            job.phonographScratch == 2 || job.phonographScratch == 3 ? job.phonographScratch : 0;
        c.kestrelOne = job.useKestrelOne;
        c.curve = restoration::replayCurve(io.type);
        c.name = displayName(io.type);
        c.rumble = job.useRumbleFilter;
        c.humRemoval = job.useHumFilter;
    }
    if (c.curve == nullptr && !c.rumble) {
        QRM_FAIL("EQ or Rumble Filter is not enabled in %s", "PhonographEQ");
        return std::nullopt;
    }
    if (c.curve != nullptr && c.regime == nullptr) {
        c.regime = restoration::channelRegime(job.phonographRegime);
        if (c.regime == nullptr) {
            QRM_FAIL("Phonograph regime is unknown in %s", "PhonographEQ");
            return std::nullopt;
        }
    }
    return c;
}

// ---- Restoration stages ------------------------------------------------------------------

// 3: disc echo removal writes no log line of its own; the chain names it so that a log
// shows every stage that ran.
bool discEchoRemoval(AudioFile& job, double* stereo) {
    platform::log("<Info>  Disc Echo Removal");
    return DiscEchoRemoval(job, stereo);
}

// 10 and 12: the chain calls these operations as from inside itself (stage + 100). They
// report a stop or a failure through the job's error only.
bool runInPlace(void (*operation)(AudioFile&, unsigned), AudioFile& job, unsigned stage) {
    operation(job, stage + 100);
    return job.error == 0;
}

// ---- Equalisation (stage 11) -------------------------------------------------------------

// A curve's sections and weights at one rate.
struct CurveAtRate {
    dsp::Section bass, treble;
    double g0, G1, h0, H1;
};

CurveAtRate curveAt(const ReplayCurve& c, dsp::StageRate r) {
    return {restoration::curveSection(c.bass, r),
            restoration::curveSection(c.treble, r),
            c.g0[r],
            c.G1[r],
            c.h0[r],
            c.H1[r]};
}

// The forward pass of a curve for both channels of a frame (the pair steps as one value,
// each channel with its own state): bass section, treble section, channel regime and, with
// kRumble, the rumble filter forward.
template <bool kRumble>
struct CurveFilter {
    CurveAtRate k;
    // L' = m0·L + m1·R and R' = m3·R + m2·L: the pair times its diagonal plus the swapped
    // pair times the cross terms.
    dsp::Pair diagonal, cross;
    const dsp::Section* rumble;
    dsp::PairSectionState bass{}, treble{}, highPass{};

    dsp::Pair step(dsp::Pair x) {
        const dsp::Pair u = k.g0 * x + k.G1 * bass.stepFirstOrder(k.bass, x);
        const dsp::Pair y = k.h0 * u + k.H1 * treble.stepFirstOrder(k.treble, u);
        dsp::Pair v = diagonal * y + cross * dsp::swapped(y);
        if constexpr (kRumble) v = highPass.step(*rumble, v);
        return v;
    }
};

// The rumble filter alone, either way through the track.
struct RumbleFilter {
    const dsp::Section* section;
    dsp::PairSectionState state{};

    dsp::Pair step(dsp::Pair x) { return state.step(*section, x); }
};

bool openEqualisation(AudioFile& job, const Chain& c) {
    if (!job.updateProgressTableText(0)) return false;
    std::string state;
    if (c.curve != nullptr) {
        platform::log("<Info>  %s", c.name);
        state = c.name;
        if (c.rumble) {
            platform::log("<Info>  + %s", kRumbleName);
            state += std::string(" + ") + kRumbleName;
        }
    } else {
        platform::log("<Info>  %s", kRumbleName);
        state = kRumbleName;
    }
    job.setText(Column::state, state + "...");
    return true;
}

// The curve and regime (or the source unchanged) forward into the destination, then, with
// the rumble filter, its zero-phase pair: forward within the same pass, backward in place.
// Long sides are worked as segments on every core (dsp/SegmentedPass.h).
bool equalise(AudioFile& job, const StageIO& io, const double* source, const Chain& c, dsp::StageRate rate) {
    if (!openEqualisation(job, c)) return false;
    const uint64_t frames = io.frames;
    const uint64_t interval = progressInterval(frames, c.rumble ? 2 : 1);  // per frame
    Progress forward = jobProgress(job, interval, 0);
    const dsp::Section& rumble = restoration::rumbleFilter(rate);
    using dsp::Direction;
    bool done = false;
    if (c.curve != nullptr) {
        const CurveAtRate curve = curveAt(*c.curve, rate);
        const dsp::Pair diagonal = dsp::pair(c.regime->m[0], c.regime->m[3]);
        const dsp::Pair cross = dsp::pair(c.regime->m[1], c.regime->m[2]);
        done = c.rumble ? dsp::segmentedPairPass(source, 2, io.out, io.outChannels, frames, Direction::forward,
                                                 CurveFilter<true>{curve, diagonal, cross, &rumble}, forward)
                        : dsp::segmentedPairPass(source, 2, io.out, io.outChannels, frames, Direction::forward,
                                                 CurveFilter<false>{curve, diagonal, cross, &rumble}, forward);
    } else {
        // The rumble filter alone: no curve, no regime.
        done = dsp::segmentedPairPass(source, 2, io.out, io.outChannels, frames, Direction::forward,
                                      RumbleFilter{&rumble}, forward);
    }
    if (!done || !c.rumble) return done;
    Progress backward = jobProgress(job, interval, forward.percent);
    return dsp::segmentedPairPass(io.out, io.outChannels, io.out, io.outChannels, frames, Direction::reverse,
                                  RumbleFilter{&rumble}, backward);
}

}  // namespace

void PhonographEQ(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__, true);
    if (!io) return;
    const auto chain = planChain(job, *io);
    if (!chain) return;
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Unsupported frame rate %u in %s", io->frameRate, __func__);
        return;
    }
    const Chain& c = *chain;
    // The chain restores the stage input in place. Wow correction may hand back another
    // block for it, so the pointer is taken again after that stage.
    SampleBuffer& source = stage == 1 ? job.audioBuf_0 : job.audioBuf_1;
    double* src = source.data();

    // Each stage answers false after a stop or a memory failure (the error is then set) and
    // the chain ends at once: nothing further runs and the destination is not written.
    if (c.gainRanging && !GainRanging(job, src)) return;
    if (c.cartridgeBalance && !CartridgeChannelBalance(job, src)) return;
    if (c.discEchoRemoval && !discEchoRemoval(job, src)) return;
    if (c.wowCorrection) {
        if (!WowCorrection(job, source)) return;
        src = source.data();
    }
    if (c.responseCorrection && !DarozAdResponseCorrection(job, src)) return;
    if ((c.popClick || c.crackle) && !PopClick_Crackle(job, src, c.popClick, c.crackle)) return;

    // 7: the one stereo temporary buffer of the later stages, taken before any of them runs.
    // Freed once the equalisation is done.
    SampleBuffer temp;
    if (c.needsScratch() && !allocateBuffer(job, temp, size_t{io->frames} * 2)) return;

    if (c.lpDistortionCancel && !LpDistortionCancellation(job, src)) return;
    if (c.needleScratch == 2 && !NeedleScratchRemoval(job, src)) return;
    if (c.needleScratch == 3 &&
        !(GradientNeedleScratchRemoval(job, src) && ExciterChain(job, src, temp.data())))
        return;
    if (c.kestrelOne && !runInPlace(&KestrelOneFilter, job, stage)) return;

    // With the output left unallocated (a stereo type the pipeline hands on), the restored
    // input becomes the output and is equalised where it lies: each frame is read before it
    // is written, so no second whole track is needed.
    StageIO eq = *io;
    if (eq.out == nullptr) {
        handInputOn(job, eq);
        src = eq.out;
    }
    if (!equalise(job, eq, src, c, *rate)) return;
    temp.release();

    if (c.humRemoval && !runInPlace(&HumRemoval, job, stage)) return;
    job.error = 0;
}

}  // namespace quiramo
