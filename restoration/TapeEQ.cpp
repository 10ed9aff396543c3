#include "restoration/TapeEQ.h"

#include <cstdint>

#include "core/Progress.h"
#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "dsp/StereoPair.h"
#include "platform/Assert.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"
#include "restoration/ReplayCurves.h"

namespace quiramo {
namespace {

// Both channels frame by frame, stepped as a pair, through the bass and the treble
// section, each beside its direct path.
bool tapeCurvePass(const double* in, double* out, uint64_t frames, const restoration::TapeCurve& curve,
                   dsp::StageRate rate, Progress& progress) {
    const dsp::Section bass = restoration::tapeSection(curve.bass, rate);
    const dsp::Section treble = restoration::tapeSection(curve.treble, rate);
    dsp::PairSectionState bassState, trebleState;
    for (uint64_t n = 0; n < frames; ++n) {
        const dsp::Pair x = dsp::loadPair(in + 2 * n);
        const dsp::Pair u = curve.g0 * x + curve.G1 * bassState.stepFirstOrder(bass, x);
        dsp::storePair(out + 2 * n, curve.h0 * u + curve.H1 * trebleState.stepFirstOrder(treble, u));
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

void TapeEQ(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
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
    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    if (!tapeCurvePass(io->in, io->out, io->frames, *curve, *rate, progress)) return;
    scope.complete();
}

}  // namespace quiramo
