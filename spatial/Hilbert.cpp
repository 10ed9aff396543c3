#include "spatial/Hilbert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/AllPass2.h"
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
using dsp::StageRate;

// A section y = k2·x + k1·x[n−1] + x[n−2] − k1·y[n−1] − k2·y[n−2].
constexpr Section allPass(double k1, double k2) {
    return {k2, k1, 1.0, -k1, -k2};
}

// Both paths are second-order all-passes of sharpness 0.2 prewarped at their centre:
// A at 500 Hz (real poles of the analogue section at 104.36 Hz and 2395.64 Hz), B at
// 3000 Hz (626.14 Hz and 14373.86 Hz). The rows below are that design at each rate.
constexpr Section kPathA44100 = allPass(-1.69356685937556, 0.697873257387445);
constexpr Section kPathB44100 = allPass(-0.89380015125956, -0.017839926949562);
constexpr Section kPathA48000 = allPass(-1.71525949967588, 0.718939881911275);
constexpr Section kPathB48000 = allPass(-0.944320009145496, 0.022124612479127);
constexpr Section kPathA88200 = allPass(-1.83533421906335, 0.836499088847183);
constexpr Section kPathA96000 = allPass(-1.84778462915723, 0.848774486170502);
constexpr Section kPathB96000 = allPass(-1.31850274705244, 0.344333742968044);
constexpr double kPathBCentreHz = 3000.0;
constexpr double kPathSharpness = 0.2;

struct Regime {
    double fw, fxy, rw, rxy;
    bool rearDelay;  // the rear pair 12 ms late
};
// Ambisonic UHJ regimes 1 to 5: front and rear gains of W and of X/Y.
constexpr Regime kRegimes[] = {
    {0.414, 0.293, 0.414, 0.293, true},  {0.334, 0.333, 0.5, 0.25, false},
    {0.414, 0.293, 0.414, 0.293, false}, {0.334, 0.333, 0.334, 0.333, false},
    {0.5, 0.25, 0.5, 0.25, false},
};
constexpr double kRearDelaySeconds = 0.012;

// The four paths of one frame: A and B of the first derived input u and of the second v.
struct Paths {
    double au, bu, av, bv;
};

// One pass: the two derived inputs of each frame through both paths (four independent
// chains in one loop), then `write` forms the outputs of frame n from them.
template <size_t kIn, typename Derive, typename Write>
bool runNetwork(const PhaseSplitter& net, const double* in, uint64_t frames, Progress& progress,
                Derive derive, Write write) {
    SectionState au, bu, av, bv;
    for (uint64_t n = 0; n < frames; ++n) {
        const auto [u, v] = derive(in[kIn * n], in[kIn * n + 1]);
        const Paths p{au.step(net.a, u), bu.step(net.b, u), av.step(net.a, v), bv.step(net.b, v)};
        write(p, n);
        if (!progress.step()) return false;
    }
    return true;
}

struct Pair {
    double u, v;
};

bool decode(uint64_t type, const PhaseSplitter& net, const Regime& regime, uint64_t rearDelay,
            const double* in, double* out, uint64_t frames, Progress& progress) {
    const auto leftRight = [](double lt, double rt) { return Pair{lt, rt}; };
    const auto quad = [out](uint64_t n, double l, double r, double ls, double rs) {
        double* o = out + 6 * n;
        o[0] = l;
        o[1] = r;
        o[2] = 0.0;
        o[3] = 0.0;
        o[4] = ls;
        o[5] = rs;
    };
    switch (type) {
        case kTypeQS:
            return runNetwork<2>(net, in, frames, progress, leftRight, [&](const Paths& p, uint64_t n) {
                quad(n, 0.92 * p.au + 0.38 * p.av, 0.38 * p.au + 0.92 * p.av, -0.92 * p.bu + 0.38 * p.bv,
                     -0.38 * p.bu + 0.92 * p.bv);
            });
        case kTypeSQ:
            return runNetwork<2>(net, in, frames, progress, leftRight, [&](const Paths& p, uint64_t n) {
                quad(n, 0.9 * p.au + 0.1 * p.av, 0.1 * p.au + 0.9 * p.av,
                     0.2 * p.au + 0.5 * p.bu - 0.5 * p.av - 0.2 * p.bv,
                     0.5 * p.au + 0.2 * p.bu - 0.2 * p.av - 0.5 * p.bv);
            });
        case kTypeMH:
            // As QS, with the right input of the front pair turned part way towards quadrature.
            return runNetwork<2>(net, in, frames, progress, leftRight, [&](const Paths& p, uint64_t n) {
                const double t = 0.848 * p.bv + 0.58 * p.av;
                quad(n, 0.92 * p.au + 0.38 * t, 0.38 * p.au + 0.92 * t, -0.92 * p.bu + 0.38 * p.bv,
                     -0.38 * p.bu + 0.92 * p.bv);
            });
        case kTypeUHJ: {
            // Two-channel UHJ to horizontal B-format (W, X, Y), then a square decode. The
            // rear pair of frame n lands in frame n + rearDelay; the first frames' stay silent.
            const auto sumDifference = [](double lt, double rt) { return Pair{lt + rt, lt - rt}; };
            const Regime g = regime;
            return runNetwork<2>(net, in, frames, progress, sumDifference, [&](const Paths& p, uint64_t n) {
                const double w = 0.982 * p.au + 0.164 * p.bv;
                const double x = 0.419 * p.au - 0.828 * p.bv;
                const double y = 0.762 * p.av + 0.385 * p.bu;
                double* o = out + 6 * n;
                o[0] = g.fw * w + g.fxy * x + g.fxy * y;
                o[1] = g.fw * w + g.fxy * x - g.fxy * y;
                o[2] = 0.0;
                o[3] = 0.0;
                if (n < rearDelay) o[4] = o[5] = 0.0;
                if (rearDelay < frames - n) {
                    double* rear = out + 6 * (n + rearDelay);
                    rear[4] = g.rw * w - g.rxy * x + g.rxy * y;
                    rear[5] = g.rw * w - g.rxy * x - g.rxy * y;
                }
            });
        }
        case kTypeRL:
        case kTypeRH: {
            // Pseudo-stereo from the mid signal: the in-phase path left, the quadrature path right.
            const double rightGain = type == kTypeRH ? 0.66 : 1.0;
            const auto mid = [](double lt, double rt) {
                const double m = (lt + rt) / 2.0;
                return Pair{m, m};
            };
            return runNetwork<2>(net, in, frames, progress, mid, [&](const Paths& p, uint64_t n) {
                out[2 * n] = p.au;
                out[2 * n + 1] = rightGain * p.bu;
            });
        }
        default:
            return false;
    }
}

}  // namespace

PhaseSplitter phaseSplitter(StageRate rate) {
    switch (rate) {
        case StageRate::r44100:
            return {kPathA44100, kPathB44100};
        case StageRate::r48000:
            return {kPathA48000, kPathB48000};
        case StageRate::r88200:
            // Path B at this rate is not tabulated: the same design, made for the rate.
            return {kPathA88200, dsp::allPass2Hz(kPathBCentreHz, kPathSharpness, 88200.0)};
        case StageRate::r96000:
            return {kPathA96000, kPathB96000};
    }
    return {};
}

void Hilbert(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    const uint64_t type = io->type;
    const bool quadraphonic = type == kTypeQS || type == kTypeSQ || type == kTypeMH || type == kTypeUHJ;
    if (quadraphonic) {
        if (io->outChannels != 6) {
            QRM_FAIL("The number of channels must be 6 in %s", __func__);
            return;
        }
    } else if (type == kTypeRL || type == kTypeRH) {
        if (io->outChannels != 2) {
            QRM_FAIL("The number of channels must be 2 in %s", __func__);
            return;
        }
    } else {
        QRM_FAIL("Filter type is unknown in %s", __func__);
        return;
    }
    // Every decoder reads a stereo pair; no enhancement before it makes more channels.
    if (io->inChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Destination frame rate %f is unknown in %s", job.dstFrameRate, __func__);
        return;
    }
    if (quadraphonic) showSurroundChannels(job, "2 > 4.0");

    StageScope scope(job, displayName(type));
    if (!scope.ok()) return;

    // The regime is checked whatever the type, as a guard on the settings.
    if (job.ambisonicUhjRegime < 1 || job.ambisonicUhjRegime > 5) {
        QRM_FAIL("Ambisonic UHJ regime is not known in %s", __func__);
        return;
    }
    const Regime& regime = kRegimes[job.ambisonicUhjRegime - 1];
    const uint64_t rearDelay =
        regime.rearDelay
            ? static_cast<uint64_t>(std::lround(kRearDelaySeconds * static_cast<double>(io->frameRate)))
            : 0;

    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    if (decode(type, phaseSplitter(*rate), regime, rearDelay, io->in, io->out, io->frames, progress)) {
        scope.complete();
    }
}

}  // namespace quiramo
