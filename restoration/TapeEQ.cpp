/*
 * Converts a stereo stage from one tape replay curve to another. TapeEQ checks for a known curve,
 * two channels in and out and a supported rate, then opens a stage scope and hands the input on so
 * the pass runs in place. One forward pass then steps every frame through TapeCurvePass, with
 * progress reports. The scope is completed only when that pass succeeds.
 */
#include "restoration/TapeEQ.h"

#include <cstdint>

#include "core/Progress.h"
#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "dsp/SegmentedPass.h"
#include "dsp/StereoPair.h"
#include "platform/Assert.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"
#include "restoration/ReplayCurves.h"

namespace quiramo {
namespace {

// Both channels stepped as a pair, through the bass and the treble section, each beside its
// direct path.
struct TapeCurvePass {
    double g0, G1, h0, H1;
    dsp::Section bass, treble;
    dsp::PairSectionState bassState{}, trebleState{};

    TapeCurvePass(const restoration::TapeCurve& c, dsp::StageRate rate)
        : g0(c.g0), G1(c.G1), h0(c.h0), H1(c.H1), bass(restoration::tapeSection(c.bass, rate)),
          treble(restoration::tapeSection(c.treble, rate)) {}

    dsp::Pair step(dsp::Pair x) {
        // Bass runs first, and its weighted mix with the direct path is what the treble stage
        // receives, so the two stages cannot be swapped.
        const dsp::Pair u = g0 * x + G1 * bassState.stepFirstOrder(bass, x);
        return h0 * u + H1 * trebleState.stepFirstOrder(treble, u);
    }
};

}  // namespace

void TapeEQ(AudioFile& job, unsigned stage) {
    auto io = stageIO(job, stage, __func__, true);
    if (!io) return;
    const restoration::TapeCurve* curve = restoration::tapeCurve(io->type);
    if (curve == nullptr) {
        QRM_FAIL("Filter type is unknown in %s", __func__);
        return;
    }
    if (io->inChannels != 2 || io->outChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Unsupported frame rate %u in %s", io->frameRate, __func__);
        return;
    }
    StageScope scope(job, catalogue::displayName(io->type));
    if (!scope.ok()) return;
    // Handed the input, the curve runs in place in it.
    handInputOn(job, *io);
    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    // A false return means failure or cancellation: the function returns without completing the
    // scope.
    if (!dsp::segmentedPairPass(io->in, 2, io->out, 2, io->frames, dsp::Direction::forward,
                                TapeCurvePass(*curve, *rate), progress))
        return;
    scope.complete();
}

}  // namespace quiramo
