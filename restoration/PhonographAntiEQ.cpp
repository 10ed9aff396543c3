#include "restoration/PhonographAntiEQ.h"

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

// Both channels frame by frame, stepped as a pair: input gain, treble shelf (direct path
// plus a high-passed one), then the bass cut (a tenth of the signal plus nine tenths
// high-passed at 500 Hz).
bool recordingCurve(const double* in, double* out, uint64_t frames, const restoration::RiaaRecording& k,
                    Progress& progress) {
    const dsp::Section treble{k.g, -k.g, 0.0, k.l, 0.0};
    const dsp::Section bass{k.o, -k.o, 0.0, k.u, 0.0};
    dsp::PairSectionState trebleState, bassState;
    for (uint64_t n = 0; n < frames; ++n) {
        const dsp::Pair i = k.k * dsp::loadPair(in + 2 * n);
        const dsp::Pair j = k.e * i + k.d * trebleState.stepFirstOrder(treble, i);
        dsp::storePair(out + 2 * n, 0.1 * j + 0.9 * bassState.stepFirstOrder(bass, j));
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

void PhonographAntiEQ(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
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
    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    if (!recordingCurve(io->in, io->out, io->frames, restoration::riaaRecording(*rate), progress)) return;
    scope.complete();
}

}  // namespace quiramo
