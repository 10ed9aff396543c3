// The coefficient tables of the replay curves against the rules they were made by: every
// pole is the prewarped bilinear image of its corner, the plain numerators are (1 ∓ p)/2,
// and the rumble filter is the 19 Hz, Q 0.8 high-pass design. A mistyped digit shows here.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "record/Catalogue.h"
#include "restoration/ReplayCurves.h"

namespace quiramo::restoration {
namespace {

using namespace catalogue;

constexpr StageRate kStageRates[] = {StageRate::r44100, StageRate::r48000, StageRate::r88200,
                                     StageRate::r96000};

// Gives the pole that the prewarped bilinear transform puts at a corner: k = tan(π·f/fs), then (1
// − k)/(1 + k). For example, 50 Hz at 44100 Hz gives k ≈ 0.003562 and a pole of about 0.9929.
double bilinearPole(double cornerHz, StageRate r) {
    const double k = std::tan(std::numbers::pi * cornerHz / dsp::stageRateHz(r));
    return (1.0 - k) / (1.0 + k);
}

// Checks each first-order table entry at each stage rate. The pole must lie within 1e-9 of the
// bilinear image of its corner. b1 must be exactly b0, or −b0 for a high-pass, and b2 and c2 must
// be exactly zero.
TEST(ReplayCurves, SectionsAreTheBilinearImagesOfTheirCorners) {
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer, so one array can hold both
        // the curve and the tape accessors.
        dsp::Section (*section)(StageRate);
        double cornerHz;
        // Numerator against the plain value: 0 not checked (tuned), else the relative
        // tolerance (the treble low-passes carry a hair of tuning, up to 0.14 %).
        double numeratorTolerance;
        // Chooses the sign of b1 and the plain numerator: (1 + p)/2 for a high-pass and (1 − p)/2
        // for a low-pass.
        bool highPass;
    };
    using enum CurveSection;
    const Case cases[] = {
        {"LS50", [](StageRate r) { return curveSection(LS50, r); }, 50.0, 0, false},
        {"LP16", [](StageRate r) { return curveSection(LP16, r); }, 16.0, 1e-9, false},
        {"LP3138", [](StageRate r) { return curveSection(LP3138, r); }, 3138.0, 1e-9, false},
        {"HP50", [](StageRate r) { return curveSection(HP50, r); }, 50.04, 1e-9, true},
        {"T75", [](StageRate r) { return curveSection(T75, r); }, 2122.0, 2e-3, false},
        {"T50", [](StageRate r) { return curveSection(T50, r); }, 3183.0, 2e-3, false},
        {"T100", [](StageRate r) { return curveSection(T100, r); }, 1592.0, 2e-3, false},
        {"T25", [](StageRate r) { return curveSection(T25, r); }, 6366.0, 2e-3, false},
        {"H75", [](StageRate r) { return curveSection(H75, r); }, 2122.0, 1e-9, true},
        {"tape 19.9 Hz", [](StageRate r) { return tapeSection(TapeSection::LP19_9, r); }, 19.9, 1e-9, false},
        {"tape 50 Hz", [](StageRate r) { return tapeSection(TapeSection::HP50, r); }, 50.0, 1e-9, true},
        {"tape 3183 Hz", [](StageRate r) { return tapeSection(TapeSection::HP3183, r); }, 3183.0, 1e-9, true},
        {"tape 4547 Hz", [](StageRate r) { return tapeSection(TapeSection::HP4547, r); }, 4547.0, 1e-9, true},
        {"tape 2274 Hz", [](StageRate r) { return tapeSection(TapeSection::HP2274, r); }, 2274.0, 1e-9, true},
    };
    for (const Case& c : cases) {
        for (StageRate r : kStageRates) {
            // Names the case and the rate, so a failing expectation shows which of the 14 × 4
            // combinations broke.
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dsp::stageRateHz(r)));
            const dsp::Section s = c.section(r);
            const double p = bilinearPole(c.cornerHz, r);
            EXPECT_NEAR(s.c1, p, 1e-9);
            // This is an exact comparison: a numerator pair that is nearly, but not exactly,
            // mirrored fails here.
            EXPECT_EQ(s.b1, c.highPass ? -s.b0 : s.b0);
            EXPECT_EQ(s.b2, 0.0);
            EXPECT_EQ(s.c2, 0.0);
            // A tolerance of 0 leaves the numerator unchecked; LS50 is the only case with a
            // tolerance of 0.
            if (c.numeratorTolerance > 0) {
                const double plain = c.highPass ? (1.0 + p) / 2.0 : (1.0 - p) / 2.0;
                // The ratio makes the tolerance relative, so 2e-3 allows the treble low-passes
                // their tuning of up to 0.14 %.
                EXPECT_NEAR(s.b0 / plain, 1.0, c.numeratorTolerance);
            }
        }
    }
}

// The rumble table must match the library's own Q 0.8 high-pass design at 19 Hz, all five
// coefficients within 1e-13.
TEST(ReplayCurves, RumbleFilterIsTheNineteenHertzHighPassDesign) {
    for (StageRate r : kStageRates) {
        const dsp::Section given = rumbleFilter(r);
        const dsp::Section designed = dsp::butterworthHighPass2Hz(19.0, dsp::stageRateHz(r), 0.8);
        EXPECT_NEAR(given.b0, designed.b0, 1e-13);
        EXPECT_NEAR(given.b1, designed.b1, 1e-13);
        EXPECT_NEAR(given.b2, designed.b2, 1e-13);
        EXPECT_NEAR(given.c1, designed.c1, 1e-13);
        EXPECT_NEAR(given.c2, designed.c2, 1e-13);
    }
}

TEST(ReplayCurves, EveryReplayTypeHasItsCurveAndNoOtherHasOne) {
    for (const Enhancement& e : enhancements()) {
        const uint64_t t = e.value();
        // A replay curve must exist exactly when the type carries a phonograph replay bit or the
        // CD bit. A tape curve must exist exactly when the type carries one of the four tape bits.
        EXPECT_EQ(replayCurve(t) != nullptr, (t & (kPhonographReplayEqTypes | kTypeCD)) != 0) << e.code;
        EXPECT_EQ(tapeCurve(t) != nullptr, (t & (kTypeTA | kTypeTB | kTypeTC | kTypeTD)) != 0) << e.code;
        // The curve found must carry the queried value itself, not merely a type that shares one
        // of its bits.
        if (const ReplayCurve* c = replayCurve(t)) {
            EXPECT_EQ(c->type, t);
        }
        if (const TapeCurve* c = tapeCurve(t)) {
            EXPECT_EQ(c->type, t);
        }
    }
}

}  // namespace
}  // namespace quiramo::restoration
