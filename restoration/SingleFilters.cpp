#include "restoration/SingleFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"
#include "restoration/ChainCall.h"

namespace quiramo {
namespace {

using namespace catalogue;

// ---- Kestrel ONE --------------------------------------------------------------------------

// 150 Hz first-order low-pass: z = p·z[−1] + g·(x + x[−1]), g = (1 − p) / 2.
constexpr dsp::PerRate<dsp::Section> kBassLowPass{{{
    {0.010573110751, 0.010573110751, 0.0, 0.978853778498, 0.0},  // 44100 Hz
    {0.009722340545, 0.009722340545, 0.0, 0.98055531891, 0.0},   // 48000 Hz
    {0.005314500667, 0.005314500667, 0.0, 0.989370998666, 0.0},  // 88200 Hz
    {0.004884799552, 0.004884799552, 0.0, 0.990230400896, 0.0},  // 96000 Hz
}}};

struct KestrelWork {
    const double* in = nullptr;
    uint32_t inChannels = 0;
    double* out = nullptr;
    uint32_t outChannels = 0;
    uint64_t frames = 0;
    uint32_t frameRate = 0;
    // The CD-4 chain hands over its baseband as mid and side, not as left and right.
    bool midSide = false;
};

std::optional<KestrelWork> resolveKestrel(AudioFile& job, unsigned number, const char* function) {
    if (number == 1 || number == 2) {
        const auto io = stageIO(job, number, function);
        if (!io) return std::nullopt;
        if (io->type != kTypeKO) {
            QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), function);
            return std::nullopt;
        }
        return KestrelWork{io->in, io->inChannels, io->out, io->outChannels, io->frames, io->frameRate};
    }
    // Before the replay equalisation the chain works on the stage's source buffer.
    const bool first = number == 101;
    const auto b = inPlaceBuffer(job, number, first ? job.audioBuf_0 : job.audioBuf_1,
                                 first ? job.srcChannels : job.dstChannels_1, function);
    if (!b) return std::nullopt;
    return KestrelWork{b->data,   b->channels,  b->data, b->channels,
                       b->frames, b->frameRate, (b->type & kCd4Types) != 0};
}

// The difference of the channels low-passed forward into `scratch`, then backward, half of
// it taken from the left and given to the right: below the corner both channels tend to
// (L + R) / 2. `scratch` may be the left channel of a separate `out` (each frame is read
// before it is written); `out` may be `in`. False when the job was stopped.
bool bassMono(const double* in, double* out, dsp::Lane scratch, uint64_t frames, const dsp::Section& lp,
              Progress& progress) {
    dsp::SectionState forward;
    for (size_t n = 0; n < frames; ++n) {
        scratch[n] = forward.step(lp, in[2 * n + 1] - in[2 * n]);
        if (!progress.step()) return false;
    }
    dsp::SectionState backward;
    for (size_t n = frames; n-- > 0;) {
        const double side = backward.step(lp, scratch[n]);
        const double l = in[2 * n];
        const double r = in[2 * n + 1];
        out[2 * n] = l + 0.5 * side;
        out[2 * n + 1] = r - 0.5 * side;
        if (!progress.step()) return false;
    }
    return true;
}

// The same on a mid/side pair: mono bass is a side without bass, so the side loses its
// zero-phase low-passed self and the mid is left alone. (Pulling the two channels of a mid/side
// pair together, as for left and right, would erase the bass of the right wall.)
bool sideBassCut(const double* in, double* out, dsp::Lane scratch, uint64_t frames, const dsp::Section& lp,
                 Progress& progress) {
    dsp::SectionState forward;
    for (size_t n = 0; n < frames; ++n) {
        scratch[n] = forward.step(lp, in[2 * n + 1]);
        if (!progress.step()) return false;
    }
    dsp::SectionState backward;
    for (size_t n = frames; n-- > 0;) {
        const double bass = backward.step(lp, scratch[n]);
        out[2 * n] = in[2 * n];
        out[2 * n + 1] = in[2 * n + 1] - bass;
        if (!progress.step()) return false;
    }
    return true;
}

// ---- Unlimiting ---------------------------------------------------------------------------

// 10 Hz first-order high-pass: y = p·y[−1] + b·(x − x[−1]), b = (1 + p) / 2.
constexpr dsp::PerRate<dsp::Section> kSubsonicHighPass{{{
    {0.999288127716, -0.999288127716, 0.0, 0.998576255432, 0.0},  // 44100 Hz
    {0.999345929525, -0.999345929525, 0.0, 0.99869185905, 0.0},   // 48000 Hz
    {0.999643937168, -0.999643937168, 0.0, 0.999287874335, 0.0},  // 88200 Hz
    {0.999672857811, -0.999672857811, 0.0, 0.999345715621, 0.0},  // 96000 Hz
}}};

// ---- Groove -------------------------------------------------------------------------------

// The quadratic coefficient per unit of the distortion setting.
constexpr double kDistortionScale = 0.025;
// The setting that means "no surface noise", dBFS.
constexpr double kNoiseOff = -70.0;
// Surface-noise low-pass of unit DC gain, B = p·B[−1] + q·(u + u[−1]): about 5 Hz at
// 44.1 kHz, the same coefficients (so a corner scaling with the rate) at every rate.
constexpr double kNoisePole = 0.999287836;
constexpr double kNoiseZero = 0.000356082;
// The low-pass takes most of the white noise's power away; the noise level gets it back.
constexpr double kNoiseMakeUpDb = 30.0;
// Random values drawn per call of the platform source.
constexpr size_t kRandomBlock = 4096;

struct GrooveModel {
    enum class Shape { none, distort, square } shape = Shape::none;
    double r = 0.0;  // quadratic coefficient of the distortion
    double fullScale = 0.0;
    bool noise = false;
    double noiseGain = 0.0, signalGain = 1.0;
};

// The model over interleaved samples, every step in turn for each sample: normalised to
// ±1, distorted (x·(1 − r) + r·x²) or squared, back to full scale, and, with noise, scaled
// down and given the low-passed noise of one stream shared by all channels. False when
// the job was stopped.
bool groove(const double* in, double* out, size_t samples, const GrooveModel& m, Progress& progress) {
    double b1 = 0.0, u1 = 0.0;  // noise low-pass history
    std::array<uint32_t, kRandomBlock> random;
    for (size_t first = 0; first < samples; first += kRandomBlock) {
        const size_t count = std::min(kRandomBlock, samples - first);
        if (m.noise) platform::random32(random.data(), count);
        for (size_t j = 0; j < count; ++j) {
            const size_t i = first + j;
            double x = in[i] / m.fullScale;
            if (m.shape == GrooveModel::Shape::distort) {
                x = x * (1.0 - m.r) + m.r * x * x;
            } else if (m.shape == GrooveModel::Shape::square) {
                x = x * x;
            }
            double y = x * m.fullScale;
            if (m.noise) {
                const double u = (random[j] * 0x1p-31 - 1.0) * m.fullScale;
                const double b = kNoisePole * b1 + kNoiseZero * (u + u1);
                b1 = b;
                u1 = u;
                y = y * m.signalGain + m.noiseGain * b;
            }
            out[i] = y;
            if (!progress.step()) return false;
        }
    }
    return true;
}

}  // namespace

void KestrelOneFilter(AudioFile& job, unsigned number) {
    const auto w = resolveKestrel(job, number, __func__);
    if (!w) return;
    const auto rate = dsp::stageRate(w->frameRate);
    if (!rate) {
        QRM_FAIL("Unknown source frame rate in %s", __func__);
        return;
    }
    StageScope scope(job, displayName(kTypeKO));
    if (!scope.ok()) return;
    if (w->inChannels != 2) {
        QRM_FAIL("The number of channels_in must be 2 in %s", __func__);
        return;
    }
    if (w->outChannels != 2) {
        QRM_FAIL("The number of channels_out must be 2 in %s", __func__);
        return;
    }
    const uint64_t frames = w->frames;
    const double* in = w->in;
    double* out = w->out;

    // The filter is linear, so the difference of the two low-passed channels is the
    // low-passed difference: one zero-phase low-pass of R − L does the work of two. Its
    // forward pass needs somewhere to live until the backward pass reads it: the left
    // channel of a separate output (each frame is read before it is written), or, in place,
    // a buffer of one value per frame.
    SampleBuffer scratchBuffer;
    dsp::Lane scratch{out, 2};
    if (in == out) {
        if (!allocateBuffer(job, scratchBuffer, frames)) return;
        scratch = {scratchBuffer.data(), 1};
    }
    Progress progress = jobProgress(job, progressInterval(frames, 2), 0);
    const auto run = w->midSide ? &sideBassCut : &bassMono;
    if (!run(in, out, scratch, frames, kBassLowPass[*rate], progress)) return;
    scope.complete();
}

dsp::Section unlimitingHighPass(dsp::StageRate rate) {
    return kSubsonicHighPass[rate];
}

void Unlimiting(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    if (io->type != kTypeUNL) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), __func__);
        return;
    }
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Unknown source frame rate in %s", __func__);
        return;
    }
    StageScope scope(job, displayName(kTypeUNL));
    if (!scope.ok()) return;
    // The stage keeps its layout (stereo, or six channels after a surround Enhancement 1);
    // every output channel is read from the same channel of the input.
    if (io->inChannels != io->outChannels) {
        QRM_FAIL("The number of channels_in must be %u in %s", io->outChannels, __func__);
        return;
    }
    // Both sections run forward, so one pass of the pair in cascade gives exactly what two
    // passes through a track-long scratch copy would.
    const dsp::Section hp = kSubsonicHighPass[*rate];
    const dsp::Section pair[2] = {hp, hp};
    Progress progress = jobProgress(job, progressInterval(io->frames * io->outChannels), 0);
    if (!dsp::cascadeInterleaved(pair, io->in, io->out, io->frames, io->outChannels, dsp::Direction::forward,
                                 progress))
        return;
    scope.complete();
}

void Groove24(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    if (io->type != kTypeGR) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), __func__);
        return;
    }
    // The model works on samples normalised to ±1 and brings them back at 24-bit scale.
    if (job.dstSampleBits != 24) {
        QRM_FAIL("Unexpected destination sample bits (%u) in %s", job.dstSampleBits, __func__);
    }
    if (job.dstSampleBits < 2 || job.dstSampleBits > 32) return;
    const double fullScale = std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1);
    if (!job.updateProgressTableText(0)) return;
    job.setText(Column::state, std::string(displayName(kTypeGR)) + "...");
    platform::log("<Info>  Normalising samples (%f)", fullScale);

    GrooveModel model;
    model.fullScale = fullScale;
    model.r = job.grooveDistortion * kDistortionScale;
    const bool tapOff = job.grooveDistortionTapOff;
    if (model.r > 0.0 && !tapOff) {
        platform::log("<Info>  Adding Groove stylus model distortion");
        job.setText(Column::state, "Groove stylus model distortion...");
        model.shape = GrooveModel::Shape::distort;
    } else if (tapOff) {
        platform::log("<Info>  Tapping off Groove stylus model distortion");
        job.setText(Column::state, "Tapping off Groove stylus model distortion...");
        job.setText(Column::progress, "");
        job.postRefresh();
        model.shape = GrooveModel::Shape::square;
    }
    platform::log("<Info>  Creating 24-bit precision (%.1f)", fullScale);
    // Exactly the "off" setting switches the noise off; anything else, however close, is on.
    model.noise = job.grooveNoise != kNoiseOff && !tapOff;
    if (model.noise) {
        platform::log("<Info>  Adding Groove surface model noise (%.1fdBFS)", job.grooveNoise);
        job.setText(Column::state, "Groove surface model noise...");
        model.noiseGain = std::pow(10.0, (kNoiseMakeUpDb + job.grooveNoise) / 20.0);
        model.signalGain = 1.0 - std::pow(10.0, job.grooveNoise / 20.0);
    }
    const size_t samples = size_t{io->frames} * io->outChannels;
    Progress progress = jobProgress(job, progressInterval(samples), 0);
    groove(io->in, io->out, samples, model, progress);
    // Unlike the other stages, Groove leaves the job's error as it found it.
}

}  // namespace quiramo
