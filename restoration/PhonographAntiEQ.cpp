#include "restoration/PhonographAntiEQ.h"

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

// Both channels stepped as a pair: input gain, treble shelf (direct path plus a high-passed
// one), then the bass cut (a tenth of the signal plus nine tenths high-passed at 500 Hz).
struct RecordingCurve {
    restoration::RiaaRecording k;
    dsp::Section treble, bass;
    dsp::PairSectionState trebleState{}, bassState{};

    explicit RecordingCurve(const restoration::RiaaRecording& r)
        : k(r), treble{r.g, -r.g, 0.0, r.l, 0.0}, bass{r.o, -r.o, 0.0, r.u, 0.0} {}

    dsp::Pair step(dsp::Pair x) {
        const dsp::Pair i = k.k * x;
        const dsp::Pair j = k.e * i + k.d * trebleState.stepFirstOrder(treble, i);
        return 0.1 * j + 0.9 * bassState.stepFirstOrder(bass, j);
    }
};

}  // namespace

void PhonographAntiEQ(AudioFile& job, unsigned stage) {
    auto io = stageIO(job, stage, __func__, true);
    if (!io) return;
    if (io->type != catalogue::kTypePZ1) {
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
    if (!dsp::segmentedPairPass(io->in, 2, io->out, 2, io->frames, dsp::Direction::forward,
                                RecordingCurve(restoration::riaaRecording(*rate)), progress))
        return;
    scope.complete();
}

}  // namespace quiramo
