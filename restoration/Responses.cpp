/*
 * Turns each enhancement's fixed coefficients into a per-channel cascade of sections for drawing
 * its response. Curve tables from ReplayCurves are read per stage rate, and withDirectPath folds
 * each weighted direct path into its first-order section. Filters that run forward and backward
 * are appended twice, and stages without a fixed response are only named in notDrawn.
 * enhancementResponse picks the route by type, and jobResponse chains the job's two enhancements.
 */
#include "restoration/Responses.h"

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/HumRemoval.h"
#include "restoration/PhonographStages.h"
#include "restoration/ReplayCurves.h"
#include "restoration/SingleFilters.h"

namespace quiramo::restoration {
namespace {

using namespace catalogue;
using dsp::Section;

// (a + b·S(z)) for a first-order section S = (s0 + s1·z⁻¹)/(1 − p·z⁻¹), as one section:
// numerator a·(1 − p·z⁻¹) + b·(s0 + s1·z⁻¹).
Section withDirectPath(double a, double b, const Section& s) {
    // Expanding the numerator gives (a + b·s0) + (b·s1 − a·p)·z⁻¹ over the same pole p, kept in
    // c1. For example, a = 1 and b = 0 gives {1, −p, 0, p, 0}, which cancels to a flat gain of 1.
    return {a + b * s.b0, b * s.b1 - a * s.c1, 0.0, s.c1, 0.0};
}

void append(std::vector<Section>& to, const std::vector<Section>& what, int times = 1) {
    for (int i = 0; i < times; ++i) to.insert(to.end(), what.begin(), what.end());
}

void appendZeroPhase(std::vector<Section>& to, const Section& s, int perDirection,
                     double gainPerDirection = 1.0) {
    for (int d = 0; d < 2; ++d) {
        for (int i = 0; i < perDirection; ++i) {
            Section t = s;
            // Only the first copy in each direction carries the gain, so a direction is scaled
            // once. With the −1.5 dB value used below, the forward and backward passes together
            // give −3 dB.
            if (i == 0) t.b0 *= gainPerDirection, t.b1 *= gainPerDirection, t.b2 *= gainPerDirection;
            to.push_back(t);
        }
    }
}

// The phonograph restoration chain and replay stage of a two-channel curve type.
void phonographResponse(const AudioFile& job, uint64_t type, dsp::StageRate rate, LinearResponse& r) {
    // CD-4 types are recognised by their bits. They replay through the A1 curve and use their own
    // rumble, hum and notDrawn flags.
    const bool cd4 = (type & kCd4Types) != 0;
    if (type == kTypeRF) {
        append(r.sections, rumbleSections(rate));
        return;
    }
    if (type == kTypeCD) {
        append(r.sections, replayCurveSections(*replayCurve(kTypeCD), rate));
        return;
    }
    if (cd4) {
        if (job.popClickCD4 == 2) r.notDrawn.emplace_back("Pop/click removal");
        if (job.useKestrelOneCD4) r.notDrawn.emplace_back("Kestrel ONE");
    } else {
        if (job.useGainRanging) r.notDrawn.emplace_back("Gain Ranging");
        if (job.useCartridgeBalance) r.notDrawn.emplace_back("Cartridge Channel Balance");
        if (job.useDiscEchoRemoval) r.notDrawn.emplace_back("Disc Echo Removal");
        if (job.useWowCorrection) r.notDrawn.emplace_back("Wow Correction");
        if (job.usePhlux2ResponseCorrection) {
            const Section lp = chain::responseCorrectionLowPass(rate);
            // The response-correction low-pass enters as 1 − 0.16 times the low-pass, folded into
            // one section.
            r.sections.push_back(withDirectPath(1.0, -0.16, lp));
        }
        if (job.phonographPopClick == 2) r.notDrawn.emplace_back("Pop/click removal");
        if (job.phonographPopClick == 3) r.notDrawn.emplace_back("Crackle removal");
        if (job.useLpDistortionCancel) r.notDrawn.emplace_back("LP Distortion Cancellation");
        if (job.phonographScratch == 2) appendZeroPhase(r.sections, chain::scratchLowPass(rate), 2);
        if (job.phonographScratch == 3) {
            constexpr double kMinus1_5dB = 0.8413951416451951;
            appendZeroPhase(r.sections, chain::gradientLowPass(rate), 4, kMinus1_5dB);
            r.notDrawn.emplace_back("Exciter chain");
        }
        if (job.useKestrelOne) r.notDrawn.emplace_back("Kestrel ONE");
        if (job.phonographRegime != 1) r.notDrawn.emplace_back("Channel regime");
    }
    // A CD-4 type has no curve row of its own, so it asks for kTypePA1.
    append(r.sections, replayCurveSections(*replayCurve(cd4 ? kTypePA1 : type), rate));
    if (cd4 ? job.useRumbleFilterCD4 : job.useRumbleFilter) append(r.sections, rumbleSections(rate));
    if (cd4 ? job.useHumFilterCD4 : job.useHumFilter)
        append(r.sections, humRemovalSections(dsp::stageRateHz(rate), job.useHumFilterBassCompensation), 2);
}

}  // namespace

std::vector<Section> replayCurveSections(const ReplayCurve& c, dsp::StageRate rate) {
    std::vector<Section> s;
    // A none section becomes a constant gain of g0 (or h0 for the treble). For kTypePF, g0 = 1, so
    // the bass is flat.
    s.push_back(c.bass == CurveSection::none
                    ? Section{c.g0[rate], 0, 0, 0, 0}
                    : withDirectPath(c.g0[rate], c.G1[rate], curveSection(c.bass, rate)));
    s.push_back(c.treble == CurveSection::none
                    ? Section{c.h0[rate], 0, 0, 0, 0}
                    : withDirectPath(c.h0[rate], c.H1[rate], curveSection(c.treble, rate)));
    return s;
}

std::vector<Section> tapeCurveSections(const TapeCurve& c, dsp::StageRate rate) {
    // Tape weights are the same at every rate; only the sections change with the rate.
    return {withDirectPath(c.g0, c.G1, tapeSection(c.bass, rate)),
            withDirectPath(c.h0, c.H1, tapeSection(c.treble, rate))};
}

std::vector<Section> riaaRecordingSections(dsp::StageRate rate) {
    const RiaaRecording& k = riaaRecording(rate);
    // w = l·w[−1] + g·(I − I[−1]) is the section {g, −g, 0, l, 0}; z likewise with u and o.
    return {Section{k.k, 0, 0, 0, 0}, withDirectPath(k.e, k.d, Section{k.g, -k.g, 0, k.l, 0}),
            withDirectPath(0.1, 0.9, Section{k.o, -k.o, 0, k.u, 0})};
}

std::vector<Section> rumbleSections(dsp::StageRate rate) {
    const Section& s = rumbleFilter(rate);
    // The rumble filter is zero-phase, so its biquad appears once per direction.
    return {s, s};
}

LinearResponse enhancementResponse(const AudioFile& job, uint64_t type, uint32_t rateHz) {
    LinearResponse r;
    const auto rate = dsp::stageRate(rateHz);
    // Any rate other than the four stage rates leaves the response empty and unknown.
    if (!rate) return r;
    r.known = true;
    // None is known and flat: it has no sections at all.
    if (type == kTypeNO) return r;
    // The first test requires a bit from those masks. The second, type & (type − 1) == 0, requires
    // exactly one bit to be set, so a combined mask never reaches phonographResponse.
    if ((type & (kPhonographReplayEqTypes | kTypeCD | kTypeRF | kCd4Types)) && !(type & (type - 1))) {
        phonographResponse(job, type, *rate, r);
    } else if (type == kTypePZ1) {
        append(r.sections, riaaRecordingSections(*rate));
    } else if (const TapeCurve* tape = tapeCurve(type)) {
        append(r.sections, tapeCurveSections(*tape, *rate));
    } else if (type == kTypeHUM || type == kTypeHUMB) {
        append(r.sections, humRemovalSections(dsp::stageRateHz(*rate), type == kTypeHUMB), 2);
    } else if (type == kTypeUNL) {
        const Section hp = unlimitingHighPass(*rate);
        // The two subsonic high-passes run forward in cascade, matching the Unlimiting stage.
        r.sections = {hp, hp};
    } else {
        r.known = false;
    }
    return r;
}

LinearResponse jobResponse(const AudioFile& job, uint32_t rateHz) {
    LinearResponse all = enhancementResponse(job, job.filterType_1, rateHz);
    const LinearResponse second = enhancementResponse(job, job.filterType_2, rateHz);
    // The job's response is known only when both enhancements are known. Sections and names keep
    // their order, Enhancement 1 first.
    all.known = all.known && second.known;
    append(all.sections, second.sections);
    all.notDrawn.insert(all.notDrawn.end(), second.notDrawn.begin(), second.notDrawn.end());
    return all;
}

}  // namespace quiramo::restoration
