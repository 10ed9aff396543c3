#include "spatial/Dispatcher.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "core/Progress.h"
#include "record/Stage.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "restoration/HumRemoval.h"
#include "restoration/NoiseReduction.h"
#include "restoration/PhonographAntiEQ.h"
#include "restoration/PhonographEQ.h"
#include "restoration/SingleFilters.h"
#include "restoration/TapeEQ.h"
#include "spatial/CD4Quadraphonic.h"
#include "spatial/CantorSurround.h"
#include "spatial/Hilbert.h"
#include "spatial/InnerRoom.h"
#include "spatial/LatticeDelta.h"
#include "spatial/Quernwald.h"

namespace quiramo {
namespace {

using namespace catalogue;

using Operation = void (*)(AudioFile& job, unsigned stage);

// The types a row serves and the operations that implement them, run in this order with
// the same stage number. An empty row is a family that has not landed yet: its types are
// outside availableTypes(), so no front end offers them, and reaching one is a consistency
// failure like an unknown type. Landing a family is filling in its row.
struct Route {
    uint64_t types;
    std::array<Operation, 3> operations;

    size_t count() const {
        size_t n = 0;
        while (n < operations.size() && operations[n] != nullptr) ++n;
        return n;
    }
};

constexpr Route kRoutes[] = {
    {kTypeNO | kTypeHR, {StereoCorrectionNone}},
    {kTypeQW | kTypeBQ, {Quernwald}},
    {kTypeQWT, {QuernwaldTSym}},
    {kTypeZS1 | kTypeLD | kTypeTQ, {LatticeDelta}},
    {kTypeIR, {InnerRoom, InnerRoomReverb}},
    {kTypeCN20 | kTypeCN51 | kTypeCN50, {CantorSurround}},
    // Quernwald writes the crossfed front pair, CantorSurround derives the other channels.
    {kTypeCN40, {Quernwald, CantorSurround}},
    // CassetteNoiseReduction decodes the surround pair of the finished six channels.
    {kTypeCS51, {CantorSurround, CassetteNoiseReduction}},
    {kTypeCS40, {Quernwald, CantorSurround, CassetteNoiseReduction}},
    {kTypeRL | kTypeRH | kTypeQS | kTypeSQ | kTypeUHJ | kTypeMH, {Hilbert}},
    // The demodulator leaves the baseband as mid and side for the replay curve and D in the
    // extra buffer; the level matcher then writes the four speakers.
    {kTypeCD4 | kTypeCD4HQ,
     {CD4_Quadraphonic_1_InputSubFM, PhonographEQ, CD4_Quadraphonic_2_LevelCompOutput}},
    {kTypePA1 | kTypePA2 | kTypePA3 | kTypePB1 | kTypePB2 | kTypePC | kTypePD | kTypePE | kTypePF | kTypePG |
         kTypePH | kTypePJ | kTypePK | kTypePP1 | kTypePP2 | kTypePP3 | kTypePS | kTypeRF | kTypeCD,
     {PhonographEQ}},
    {kTypePZ1, {PhonographAntiEQ}},
    {kTypeTA | kTypeTB | kTypeTC | kTypeTD, {TapeEQ}},
    {kTypeCNR, {CassetteNoiseReduction}},
    {kTypeC22, {Cat22NoiseReduction}},
    {kTypeGR, {Groove24}},
    {kTypeUNL, {Unlimiting}},
    {kTypeHUM | kTypeHUMB, {HumRemoval}},
    {kTypeKO, {KestrelOneFilter}},
};

// Every type of the catalogue in exactly one row.
constexpr bool routesCoverCatalogueOnce() {
    uint64_t seen = 0;
    for (const Route& r : kRoutes) {
        if (seen & r.types) return false;
        seen |= r.types;
    }
    return seen == kAllTypes;
}
static_assert(routesCoverCatalogueOnce(), "each enhancement type needs exactly one dispatch row");

// The row of a catalogue type whose operations all exist, or nullptr.
const Route* runnableRoute(uint64_t type) {
    if (findEnhancement(type) == nullptr) return nullptr;
    for (const Route& r : kRoutes) {
        if (!(r.types & type)) continue;
        return r.count() == 0 ? nullptr : &r;
    }
    return nullptr;
}

}  // namespace

void StereoEnhancement(AudioFile& job, unsigned stage) {
    if (stage != 1 && stage != 2) {
        QRM_FAIL("Unexpected enhancement number in %s", __func__);
        return;
    }
    const uint64_t type = stage == 1 ? job.filterType_1 : job.filterType_2;
    const Route* route = runnableRoute(type);
    if (route == nullptr) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(type), __func__);
        return;
    }
    if (type == kTypeNO) {
        platform::log("<Info> Apply no stereo enhancement");
    } else {
        platform::log("<Info> Apply the %s enhancement", displayName(type));
    }
    for (size_t i = 0; i < route->count(); ++i) {
        route->operations[i](job, stage);
        // A later operation completing would reset the error to 0 and report a failed
        // (or stopped) stage as done; the pipeline must see the failure.
        if (job.error != 0) return;
    }
}

// None and Hi-Res pass their input through; the stereo replay curves, the recording curve and
// the tape conversions equalise it in place.
constexpr uint64_t kHandsInputOn =
    kTypeNO | kTypeHR | kPhonographStereoTypes | kTypePZ1 | kTypeTA | kTypeTB | kTypeTC | kTypeTD;

bool stageHandsInputOn(uint64_t type) { return (type & kHandsInputOn) != 0; }

bool stageHoldsScratch(uint64_t type) { return type != kTypeNO && type != kTypeHR; }

void StereoCorrectionNone(AudioFile& job, unsigned stage) {
    if (stage != 1 && stage != 2) {
        QRM_FAIL("Unexpected enhancement number in %s", __func__);
        return;
    }
    const uint64_t type = stage == 1 ? job.filterType_1 : job.filterType_2;
    if (type != kTypeNO && type != kTypeHR) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(type), __func__);
        return;
    }
    const char* name = type == kTypeNO ? "None" : "Hi-Res upconversion";

    // The stage keeps the channel layout, so the output is the input sample for sample. When
    // the pipeline left the output unallocated, the input (freed after the stage anyway) is
    // handed on instead of copied: on a long side that is a gigabyte and a pass saved.
    SampleBuffer& input = stage == 1 ? job.audioBuf_0 : job.audioBuf_1;
    SampleBuffer& output = stage == 1 ? job.audioBuf_1 : job.audioBuf_2;
    if (output.empty()) {
        const uint32_t channels = stage == 1 ? job.dstChannels_1 : job.dstChannels_2;
        if (input.size() < size_t{job.dstFrames} * channels) {
            QRM_FAIL("Missing stage buffer in %s", __func__);
            return;
        }
        StageScope scope(job, name);
        if (!scope.ok()) return;
        output = std::move(input);
        if (!job.updateProgressTableText(100)) return;
        scope.complete();
        return;
    }

    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    const size_t samples = size_t{io->frames} * io->outChannels;
    StageScope scope(job, name);
    if (!scope.ok()) return;
    Progress progress = jobProgress(job, progressInterval(samples), 0);
    for (size_t i = 0; i < samples; ++i) {
        io->out[i] = io->in[i];
        if (!progress.step()) return;
    }
    scope.complete();
}

}  // namespace quiramo
