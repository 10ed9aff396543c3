/*
 * Removes mains hum with a cascade of ten notches at the 50 Hz and 60 Hz harmonics, optionally
 * followed by a bass shelf. The cascade runs once forward and once backward over the first two
 * channels. resolve turns either a stage call (1 or 2) or an in-place call from the phonograph
 * chain (101 or 102) into one Work description, so HumRemoval checks rate and channels the same
 * way for both. humRemovalSections returns the same sections.
 */
#include "restoration/HumRemoval.h"

#include <array>
#include <cstdint>

#include "dsp/Design.h"
#include "dsp/HalfGainShelf.h"
#include "dsp/Sections.h"
#include "platform/Assert.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"
#include "restoration/ChainCall.h"

namespace quiramo {
namespace {

using namespace catalogue;

// Notch centres in cascade order, Hz: the 50 Hz mains series, then the 60 Hz one.
constexpr std::array<double, 10> kNotchHz = {50, 100, 150, 200, 250, 60, 120, 180, 240, 300};
// Each notch is f0 / 30 wide.
constexpr double kNotchQ = 30.0;
// Bass compensation: +1.5 dB per pass below 160 Hz, Q 0.5.
constexpr double kShelfHz = 160.0;
constexpr double kShelfDb = 1.5;
constexpr double kShelfQ = 0.5;

// The array has room for the ten notches and the shelf; count is the filled prefix, 10 or 11.
struct Cascade {
    std::array<dsp::Section, 11> sections;
    size_t count = 0;
};

Cascade humCascade(double rateHz, bool bassCompensation) {
    Cascade c;
    // At a Q of 30, the 50 Hz notch is about 1.7 Hz wide and the 300 Hz notch 10 Hz.
    for (double f0 : kNotchHz) c.sections[c.count++] = dsp::notchHz(f0, rateHz, kNotchQ);
    if (bassCompensation)
        c.sections[c.count++] = dsp::lowShelfHalfGain2Hz(kShelfHz, rateHz, kShelfDb, kShelfQ);
    return c;
}

// What a call works on, whoever made it.
struct Work {
    uint64_t type = 0;
    const double* in = nullptr;
    uint32_t inChannels = 0;
    double* out = nullptr;
    uint32_t outChannels = 0;
    uint64_t frames = 0;
    uint32_t frameRate = 0;
    bool bassCompensation = false;
};

std::optional<Work> resolve(AudioFile& job, unsigned number, const char* function) {
    Work w;
    if (number == 1 || number == 2) {
        const auto io = stageIO(job, number, function);
        if (!io) return std::nullopt;
        // A stage call takes its bass compensation from the type: HUMB adds the shelf and HUM does
        // not.
        if (io->type != kTypeHUM && io->type != kTypeHUMB) {
            QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(io->type), function);
            return std::nullopt;
        }
        w = {io->type,        io->in,     io->inChannels, io->out,
             io->outChannels, io->frames, io->frameRate,  io->type == kTypeHUMB};
        return w;
    }
    const bool first = number == 101;
    // An in-place call works on the stage's output buffer with that stage's channel count. Here in
    // and out are the same pointer, and bass compensation comes from the job's flags rather than
    // from the type.
    const auto b = inPlaceBuffer(job, number, first ? job.audioBuf_1 : job.audioBuf_2,
                                 first ? job.dstChannels_1 : job.dstChannels_2, function);
    if (!b) return std::nullopt;
    // The CD-4 types have a preferences tab of their own, bass compensation included.
    const bool bassCompensation =
        (b->type & kCd4Types) ? job.useHumFilterBassCompensationCD4 : job.useHumFilterBassCompensation;
    w = {b->type, b->data, b->channels, b->data, b->channels, b->frames, b->frameRate, bassCompensation};
    return w;
}

}  // namespace

namespace restoration {
std::vector<dsp::Section> humRemovalSections(double rateHz, bool bassCompensation) {
    const Cascade c = humCascade(rateHz, bassCompensation);
    return {c.sections.begin(), c.sections.begin() + static_cast<std::ptrdiff_t>(c.count)};
}
}  // namespace restoration

void HumRemoval(AudioFile& job, unsigned number) {
    const auto w = resolve(job, number, __func__);
    if (!w) return;
    const auto rate = dsp::stageRate(w->frameRate);
    // The rate is checked before StageScope is built, so an unsupported rate fails without the
    // progress reset, log line or state text.
    if (!rate) {
        QRM_FAIL("Unknown source frame rate in %s", __func__);
        return;
    }
    StageScope scope(job, w->bassCompensation ? "Hum Removal Bass Compensation" : "Hum Removal");
    if (!scope.ok()) return;
    // CD-4 types carry six channels and all others two. For example, a CD-4 type with a stereo
    // buffer fails here after the state text has already been shown.
    const uint32_t expected = (w->type & kCd4Types) ? 6 : 2;
    if (w->inChannels != expected) {
        if (expected == 6) {
            QRM_FAIL("The number of channels_in must be 6 in %s", __func__);
        } else {
            QRM_FAIL("The number of channels_in must be 2 in %s", __func__);
        }
        return;
    }
    if (w->outChannels != expected) {
        if (expected == 6) {
            QRM_FAIL("The number of channels_out must be 6 in %s", __func__);
        } else {
            QRM_FAIL("The number of channels_out must be 2 in %s", __func__);
        }
        return;
    }

    const Cascade c = humCascade(dsp::stageRateHz(*rate), w->bassCompensation);
    const std::span<const dsp::Section> sections(c.sections.data(), c.count);
    // The forward pass goes straight into the output's first two channels and the backward
    // pass runs over them in place, so no track-long scratch copy is needed. Further
    // channels of a six-channel buffer are never touched.
    const dsp::ConstLane ins[2] = {dsp::channelLane(w->in, w->inChannels, 0),
                                   dsp::channelLane(w->in, w->inChannels, 1)};
    const dsp::Lane outs[2] = {dsp::channelLane(w->out, w->outChannels, 0),
                               dsp::channelLane(w->out, w->outChannels, 1)};
    const dsp::ConstLane outsRead[2] = {outs[0], outs[1]};
    Progress progress = jobProgress(job, progressInterval(w->frames, 4), 0);
    if (!dsp::cascadeLanes(sections, ins, outs, w->frames, dsp::Direction::forward, progress)) return;
    // Running backward over the forward result cancels the cascade's phase shift and applies its
    // magnitude twice, so the shelf gives 3 dB in all. Both passes share one progress walk. A
    // false return ends the operation without complete(), so error is not set to 0.
    if (!dsp::cascadeLanes(sections, outsRead, outs, w->frames, dsp::Direction::reverse, progress)) return;
    scope.complete();
}

}  // namespace quiramo
