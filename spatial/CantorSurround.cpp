#include "spatial/CantorSurround.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/Design.h"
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
using dsp::Section;
using dsp::SectionState;

// y = a0·(x − x[n−1]) + p·y[n−1]
constexpr Section firstOrderHighPass(double a0, double p) {
    return {a0, -a0, 0.0, p, 0.0};
}
// y = g·(x + x[n−1]) + q·y[n−1]
constexpr Section firstOrderLowPass(double g, double q) {
    return {g, g, 0.0, q, 0.0};
}

struct CantorFilters {
    Section centre;    // first-order high-pass, 2000 Hz
    Section lfe;       // second-order Butterworth low-pass, 40 Hz
    Section surround;  // first-order low-pass, 5000 Hz
};

// One set serves 44100 and 48000 Hz (centre and surround designed at 44100 Hz, LFE at
// 48000 Hz), the other 88200 and 96000 Hz (all designed at 96000 Hz): the corners move a
// little at the rate a set was not designed for, which these broad filters do not mind.
constexpr CantorFilters kBaseRateFilters = {
    firstOrderHighPass(0.8745338513477726, 0.7490960131109649),
    {6.828590394e-06, 1.3657180788e-05, 6.828590394e-06, 1.99259411862793, -0.992621432989502},
    firstOrderLowPass(0.27116829175956925, 0.4576634164927145),
};
constexpr CantorFilters kDoubleRateFilters = {
    firstOrderHighPass(0.9384734533422353, 0.8769764629982587),
    {1.710305414e-06, 3.420610827e-06, 1.710305414e-06, 1.996297044647, -0.996303885868655},
    firstOrderLowPass(0.1417090336088375, 0.7165898660956543),
};
constexpr dsp::PerRate<CantorFilters> kFilters{
    {kBaseRateFilters, kBaseRateFilters, kDoubleRateFilters, kDoubleRateFilters}};

// The Cinema centre is the mid signal itself: a section that passes its input exactly.
constexpr Section kPlainPass = {1.0, 0.0, 0.0, 0.0, 0.0};

constexpr double kHeadphoneFoldGain = 0.7079457843841379;  // −3 dB
constexpr double kHeadphoneFrontGain = 0.795;
constexpr double kCantorDelaySeconds = 0.012;
constexpr double kCinemaDelaySeconds = 0.02;

struct Variant {
    uint64_t type;
    unsigned outChannels;
    const char* layout;  // channels text of the whole six-channel file
    bool cinema;         // unfiltered centre, 20 ms, equal surround polarity, c = 1
    bool keepFront;      // the front pair is already in the output
    bool adaptive;       // surround coefficient from the channel correlation
    double centreGain;   // of the centre value
    double lfeGain;      // of the LFE value (inverted polarity)
};

constexpr Variant kVariants[] = {
    {kTypeCN51, 6, "2 > 5.1", false, false, true, 0.5, -1.0},
    {kTypeCN50, 6, "2 > 5.0", false, false, true, 0.5, 0.0},
    {kTypeCN40, 6, "2 > 4.0", false, true, true, 0.0, 0.0},
    {kTypeCS51, 6, "2 > 5.1", true, false, false, 0.5, -1.0},
    {kTypeCS40, 6, "2 > 4.0", true, true, false, 0.0, 0.0},
    {kTypeCN20, 2, nullptr, false, false, false, 0.5, -1.0},
};

const Variant* findVariant(uint64_t type) {
    for (const Variant& v : kVariants) {
        if (v.type == type) return &v;
    }
    return nullptr;
}

// The surround level follows how alike the channels are: a mono-like source (40 dB) gets
// the full side signal, uncorrelated or opposed channels (3 dB or less) about a third.
double surroundCoefficient(double cccDb) {
    if (std::isnan(cccDb)) return 0.35;
    return std::clamp((cccDb - 3.0) * 0.65 / 3.0 + 0.35, 0.35, 1.0);
}

struct Plan {
    Section centre, lfe, surround;
    uint64_t delay;
    double frontGain, centreGain, lfeGain, lsGain, rsGain;
};

// One pass over the frames. The three sections are independent chains in one loop; the
// surround section reads the input `delay` frames back and starts when the delay has run
// out, so its first output frame is frame `delay`.
template <bool kFold, bool kKeepFront>
bool upmix(const Plan& plan, const double* in, double* out, uint64_t frames, Progress& progress) {
    constexpr size_t kOut = kFold ? 2 : 6;
    SectionState centre, lfe, surround;
    const uint64_t silentSurround = std::min(plan.delay, frames);
    for (uint64_t n = 0; n < frames; ++n) {
        const double l = in[2 * n], r = in[2 * n + 1];
        const double m = (l + r) / 2.0;
        const double c = plan.centreGain * centre.step(plan.centre, m);
        const double lfeValue = plan.lfeGain * lfe.step(plan.lfe, m);
        double s = 0.0;
        if (n >= silentSurround) {
            const uint64_t k = n - plan.delay;
            s = surround.step(plan.surround, (in[2 * k] - in[2 * k + 1]) / 2.0);
        }
        double* o = out + kOut * n;
        if constexpr (kFold) {
            const double ls = plan.lsGain * s, rs = plan.rsGain * s;
            o[0] = kHeadphoneFoldGain * (plan.frontGain * l + c + lfeValue + ls);
            o[1] = kHeadphoneFoldGain * (plan.frontGain * r + c + lfeValue + rs);
        } else {
            if constexpr (!kKeepFront) {
                o[0] = plan.frontGain * l;
                o[1] = plan.frontGain * r;
            }
            o[2] = c;
            o[3] = lfeValue;
            o[4] = n >= silentSurround ? plan.lsGain * s : 0.0;
            o[5] = n >= silentSurround ? plan.rsGain * s : 0.0;
        }
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

void CantorSurround(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    const Variant* v = findVariant(io->type);
    if (v == nullptr) {
        QRM_FAIL("Unexpected enhancement type in %s", __func__);
        return;
    }
    if (io->outChannels != v->outChannels) {
        QRM_FAIL(v->outChannels == 6 ? "The number of channels must be 6 in %s"
                                     : "The number of channels must be 2 in %s",
                 __func__);
        return;
    }
    // The upmix reads a stereo pair; no enhancement before it makes more channels.
    if (io->inChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Destination frame rate %f is unknown in %s", job.dstFrameRate, __func__);
        return;
    }
    if (v->layout != nullptr) showSurroundChannels(job, v->layout);

    StageScope scope(job, displayName(v->type));
    if (!scope.ok()) return;

    const CantorFilters& filters = kFilters[*rate];
    Plan plan;
    plan.centre = v->cinema ? kPlainPass : filters.centre;
    plan.lfe = filters.lfe;
    plan.surround = filters.surround;
    plan.delay = static_cast<uint64_t>(std::lround((v->cinema ? kCinemaDelaySeconds : kCantorDelaySeconds) *
                                                   static_cast<double>(io->frameRate)));
    double c = 1.0;
    if (v->adaptive) {
        c = surroundCoefficient(job.ccc);
        platform::log("<Info>  Surround coefficient = %.3f", c);
    }
    plan.frontGain = io->type == kTypeCN20 ? kHeadphoneFrontGain : 1.0;
    plan.centreGain = v->centreGain;
    plan.lfeGain = v->lfeGain;
    plan.lsGain = c;
    plan.rsGain = v->cinema ? c : -c;

    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    bool done;
    if (io->type == kTypeCN20) {
        done = upmix<true, false>(plan, io->in, io->out, io->frames, progress);
    } else if (v->keepFront) {
        done = upmix<false, true>(plan, io->in, io->out, io->frames, progress);
    } else {
        done = upmix<false, false>(plan, io->in, io->out, io->frames, progress);
    }
    if (done) scope.complete();
}

}  // namespace quiramo
