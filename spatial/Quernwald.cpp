#include "spatial/Quernwald.h"

#include <cstdint>

#include "dsp/Design.h"
#include "dsp/FilterPrimitives.h"
#include "platform/Assert.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"

namespace quiramo {
namespace {

using namespace catalogue;

// A first-order high-pass y = b0·x − b0·x[−1] + a·y[−1]: a is the bilinear pole of the
// corner, b0 within 0.04 % of (1 + a) / 2.
struct HighPass {
    double b0;
    double a;
};

// 530 Hz.
constexpr dsp::PerRate<HighPass> kCrossfeed{{{
    {0.9633010892879788, 0.9272017776140402},  // 44100 Hz
    {0.9664567256528063, 0.9329230491842609},  // 48000 Hz
    {0.9813193389946383, 0.9629391320753141},  // 88200 Hz
    {0.9827453784941348, 0.965899606046072},   // 96000 Hz
}}};

// 822 Hz, for the time-symmetric variant.
constexpr dsp::PerRate<HighPass> kCrossfeedTSym{{{
    {0.944589788684716, 0.8892438351211535},   // 44100 Hz
    {0.9488456368556549, 0.8978001580638825},  // 48000 Hz
    {0.9715299563053935, 0.9430923475375605},  // 88200 Hz
    {0.973771191504174, 0.9475972145906227},   // 96000 Hz
}}};

// Crossfeed gain per type, and the output width the type writes into.
struct Variant {
    uint64_t type;
    double g;
    uint32_t channels;
};

constexpr Variant kVariants[] = {
    {kTypeQW, 0.16, 2},
    {kTypeBQ, 0.12, 2},
    {kTypeCN40, 0.12, 6},
    {kTypeCS40, 0.12, 6},
};

constexpr double kTSymGain = 0.06;

bool cancelled(const AudioFile& job) {
    return (job.error & kErrorCancelled) != 0;
}

}  // namespace

void Quernwald(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Unknown source frame rate in %s", __func__);
        return;
    }
    const HighPass& hp = kCrossfeed[*rate];
    const Variant* variant = nullptr;
    for (const Variant& v : kVariants) {
        if (v.type == io->type) variant = &v;
    }
    if (variant == nullptr) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), __func__);
        return;
    }
    StageScope scope(job, displayName(io->type));
    if (!scope.ok()) return;
    if (io->outChannels != variant->channels) {
        if (variant->channels == 2) {
            QRM_FAIL("The number of channels must be 2 in %s", __func__);
        } else {
            QRM_FAIL("The number of channels must be 6 in %s", __func__);
        }
        return;
    }
    if (io->inChannels < 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    // In a six-channel output only the front pair is written; the other channels keep the
    // zeros the pipeline put there for the surround step.
    QuernwaldFilter(job, io->in, io->out, io->frames, io->inChannels, io->outChannels, hp.b0, -hp.b0, hp.a,
                    variant->g, false, progressInterval(io->frames), 0);
    if (cancelled(job)) return;
    scope.complete();
}

void QuernwaldTSym(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Unknown source frame rate in %s", __func__);
        return;
    }
    if (io->type != kTypeQWT) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), __func__);
        return;
    }
    const HighPass& hp = kCrossfeedTSym[*rate];
    StageScope scope(job, displayName(kTypeQWT));
    if (!scope.ok()) return;
    if (io->outChannels != 2 || io->inChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    // Three passes share the bar: 0 to 33, 33 to 66, 66 to 99.
    const uint64_t interval = progressInterval(io->frames, 3);
    QuernwaldFilter(job, io->in, io->out, io->frames, 2, 2, hp.b0, -hp.b0, hp.a, kTSymGain, false, interval,
                    0);
    if (cancelled(job)) return;
    // The backward pass over the once-treated signal makes the side's treatment the forward
    // response times its mirror image in time: zero phase. It runs in place on the output
    // (each frame is read whole before it is written), so the stage input stays as it was.
    QuernwaldFilter(job, io->out, io->out, io->frames, 2, 2, hp.b0, -hp.b0, hp.a, kTSymGain, true, interval,
                    33);
    if (cancelled(job)) return;
    TsymWidthCompensationFilter(job, io->out, io->out, io->frames, 2, interval, 66);
    if (cancelled(job)) return;
    scope.complete();
}

}  // namespace quiramo
