#include "spatial/LatticeDelta.h"

#include <cstdint>

#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "platform/Assert.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"

namespace quiramo {
namespace {

using namespace catalogue;

// Side low-pass, 160 Hz, with a DC gain slightly above 1: m = e·(s + s[−1]) + d·m[−1].
constexpr dsp::PerRate<dsp::Section> kSideLowPass{{{
    {0.011303481165654728, 0.011303481165654728, 0.0, 0.9774598014411536, 0.0},    // 44100 Hz
    {0.010413193155793463, 0.010413193155793463, 0.0, 0.9792723507257841, 0.0},    // 48000 Hz
    {0.0056834951918209396, 0.0056834951918209396, 0.0, 0.9886663992930564, 0.0},  // 88200 Hz
    {0.005233450566265294, 0.005233450566265294, 0.0, 0.989582475318754, 0.0},     // 96000 Hz
}}};

// The low-passed side added 2.981 times: about +12 dB below the corner.
constexpr double kBassLift = 2.981;

// Weights of the treated (g) and the untreated (h) signal.
struct Blend {
    uint64_t types;
    double g;
    double h;
};
constexpr Blend kBlends[] = {
    {kTypeLD, 1.0, 0.0},
    {kTypeTQ | kTypeZS1, 0.4125, 0.5875},
};

// Mid and side, the side's bass lifted, back to left and right and blended with the
// untreated signal. False when the job was stopped.
bool sideBassLift(const double* in, double* out, uint64_t frames, const dsp::Section& lp, const Blend& blend,
                  Progress& progress) {
    const double g = blend.g, h = blend.h;
    dsp::SectionState side;
    for (size_t n = 0; n < frames; ++n) {
        const double l = in[2 * n];
        const double r = in[2 * n + 1];
        const double mid = (l + r) / 2.0;
        const double s = (l - r) / 2.0;
        const double lifted = s + kBassLift * side.step(lp, s);
        out[2 * n] = g * (mid + lifted) + h * l;
        out[2 * n + 1] = g * (mid - lifted) + h * r;
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

void LatticeDelta(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Unknown source frame rate in %s", __func__);
        return;
    }
    // Another type would get no weights at all and turn the track into silence.
    const Blend* blend = nullptr;
    for (const Blend& b : kBlends) {
        if (b.types & io->type) blend = &b;
    }
    if (blend == nullptr || findEnhancement(io->type) == nullptr) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), __func__);
        return;
    }
    StageScope scope(job, displayName(io->type));
    if (!scope.ok()) return;
    if (io->outChannels != 2 || io->inChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    if (!sideBassLift(io->in, io->out, io->frames, kSideLowPass[*rate], *blend, progress)) return;
    scope.complete();
}

}  // namespace quiramo
