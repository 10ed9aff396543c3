// Phonograph replay: the equalisation stage against a plain computation of its equations,
// the curves measured against their closed forms, the channel regimes, the rumble filter,
// the CD-4 path, texts, progress and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/PhonographEQ.h"
#include "tests/restoration/ReplayTestSupport.h"

namespace quiramo::test {
namespace {

using namespace catalogue;
using cd = std::complex<double>;

// ---- The equations, computed plainly ------------------------------------------------------
// The published coefficient rows, kept here apart from the implementation so that a wrong
// digit on either side shows. Index: 44100, 48000, 88200, 96000 Hz.
using Row = std::array<double, 4>;
const Row p50 = {0.9929014613741289, 0.9934763406425917, 0.9964444320905285, 0.9967328505975043};
const Row n50 = {0.003644580972715117, 0.0033807032879983566, 0.0021207423648872694, 0.0020105975352899177};
const Row p16 = {0.997722980659, 0.997907795085, 0.998860842228, 0.998953350378};
const Row n16 = {0.00113850967, 0.001046102458, 0.000569578886, 0.000523324811};
const Row p3138 = {0.629534649728, 0.655192093986, 0.798172883394, 0.813148992939};
const Row n3138 = {0.185232675136, 0.172403953007, 0.100913558303, 0.09342550353};
const Row pHP = {0.992895802667, 0.993471138715, 0.996441592691, 0.996730241146};
const Row nHP = {0.996447901334, 0.996735569357, 0.998220796346, 0.998365120573};
const Row p75 = {0.7356154851135513, 0.7547176722148248, 0.8592065554937017, 0.8699380911443787};
const Row n75 = {0.13220068756758432, 0.12265867024262914, 0.07040133570726408, 0.06504032456203668};
const Row pH75 = {0.735615485114, 0.754717672215, 0.859206555494, 0.869938091144};
const Row nH75 = {0.867807742557, 0.877358836107, 0.929603277747, 0.934969045572};
const Row p50us = {0.6250674767732355, 0.6509906221192737, 0.7955522347288015, 0.810705581514596};
const Row n50us = {0.18746633347527722, 0.17450492845883434, 0.10230040265860627, 0.09477552266461532};
const Row p100 = {0.7954940740503977, 0.8106513497853371, 0.8925661217272313, 0.9008782034159841};
const Row n100 = {0.10232932888245233, 0.09480240519258468, 0.053756457306385154, 0.049626603811118296};
const Row p25 = {0.34464638059352876, 0.38641941762764537, 0.6250674767732355, 0.6509906221192737};
const Row n25 = {0.32767680970323665, 0.30679029118621093, 0.18746633347527722, 0.17450492845883434};
const Row zero = {0, 0, 0, 0};
const Row rb0 = {0.998309130024653, 0.998446436238529, 0.999154307264975, 0.999223000562458};
const Row rb1 = {-1.99661826004931, -1.99689287247706, -1.99830861452995, -1.99844600112492};
const Row rc1 = {1.99661460220398, 1.99688978446003, 1.99830769929526, 1.99844522852081};
const Row rc2 = {-0.996621917894634, -0.996895960494091, -0.998309529764634, -0.998446773729021};

Row baseHigh(double base, double high) {
    return {base, base, high, high};
}
Row same(double v) {
    return {v, v, v, v};
}

struct CurveRef {
    uint64_t type;
    const Row *p1, *b;  // bass pole and numerator b0
    double b1Sign;      // b1 = b1Sign·b0 (+1 low-pass, −1 high-pass)
    Row g0, G1;
    const Row *p2, *d;
    double d1Sign;
    Row h0, H1;
};

const std::vector<CurveRef>& curves() {
    // clang-format off
    static const std::vector<CurveRef> k = {
        // type     bass pole, b0, sign  g0            G1                     treble pole, d0, sign  h0                         H1
        {kTypePA1, &p50, &n50, 1,   same(1),    baseHigh(8.97, 7.55), &p75, &n75, 1,     {0.1, 0.1, 0.05, 0.05},   {0.9, 0.9, 0.95, 0.95}},
        {kTypePA2, &p50, &n50, 1,   same(1),    baseHigh(6.34, 5.33), &p75, &n75, 1,     {0.1, 0.1, 0.05, 0.05},   {0.9, 0.9, 0.95, 0.95}},
        {kTypePA3, &p50, &n50, 1,   same(1),    baseHigh(8.97, 7.55), &p50us, &n50us, 1, {0.16, 0.16, 0.08, 0.08}, {0.84, 0.84, 0.92, 0.92}},
        {kTypePB1, &p50, &n50, 1,   same(1),    baseHigh(8.97, 7.55), &p100, &n100, 1,   {0.08, 0.08, 0.04, 0.04}, {0.92, 0.92, 0.96, 0.96}},
        {kTypePB2, &p50, &n50, 1,   same(1),    baseHigh(6.34, 5.33), &p100, &n100, 1,   {0.08, 0.08, 0.04, 0.04}, {0.92, 0.92, 0.96, 0.96}},
        {kTypePC,  &p50, &n50, 1,   same(1),    baseHigh(6.0, 5.16),  &p50us, &n50us, 1, {0.16, 0.16, 0.08, 0.08}, {0.84, 0.84, 0.92, 0.92}},
        {kTypePD,  &p50, &n50, 1,   same(1),    same(6.0),            &p25, &n25, 1,     {0.27, 0.27, 0.14, 0.14}, {0.73, 0.73, 0.84, 0.86}},
        {kTypePE,  &p50, &n50, 1,   same(1),    baseHigh(8.97, 7.55), &zero, &zero, 1,   same(1),                  same(0)},
        {kTypePF,  &zero, &zero, 1, same(1),    same(0),              &zero, &zero, 1,   same(1),                  same(0)},
        {kTypePG,  &p50, &n50, 1,   same(1),    same(5.0),            &zero, &zero, 1,   same(1),                  same(0)},
        {kTypePH,  &p50, &n50, 1,   same(1),    same(5.0),            &p25, &n25, 1,     {0.27, 0.27, 0.14, 0.14}, {0.73, 0.73, 0.84, 0.86}},
        {kTypePJ,  &p50, &n50, 1,   same(1),    same(5.0),            &p100, &n100, 1,   {0.08, 0.08, 0.04, 0.04}, {0.92, 0.92, 0.96, 0.96}},
        {kTypePK,  &p16, &n16, 1,   same(0.25), same(56.234132519),   &zero, &zero, 1,   same(1),                  same(0)},
        {kTypePS,  &p16, &n16, 1,   same(0),    same(56.234132519),   &zero, &zero, 1,   same(1),                  same(0)},
        {kTypePP1, &pHP, &nHP, -1,  same(0),    same(1),              &pH75, &nH75, -1,  same(0.5),                same(1.5)},
        {kTypePP2, &p50, &n50, 1,   same(1),    same(2.84),           &pH75, &nH75, -1,  same(0.5),                same(1.25)},
        {kTypePP3, &p50, &n50, 1,   same(1),    same(7.4),            &pH75, &nH75, -1,  same(1),                  same(0.55)},
        {kTypeCD,  &p3138, &n3138, 1, {0.335, 0.325, 0.307, 0.307}, {0.665, 0.675, 0.693, 0.693}, &zero, &zero, 1, same(1), same(0)},
    };
    // clang-format on
    return k;
}

const CurveRef& curveOf(uint64_t type) {
    for (const CurveRef& c : curves()) {
        if (c.type == type) return c;
    }
    return curves().front();  // the CD-4 types replay through A1
}

size_t rateIndex(uint32_t rate) {
    return rate == 44100 ? 0 : rate == 48000 ? 1 : rate == 88200 ? 2 : 3;
}

// The equalisation stage computed straight from its equations: bass and treble section
// per channel, the regime, then the rumble biquad forward into a stereo buffer and, with
// fresh state, backward into the result. `curve` false: the rumble filter alone.
std::vector<double> referenceEq(const std::vector<double>& in, uint32_t rate, const CurveRef* curve,
                                int regime, bool rumble) {
    const size_t r = rateIndex(rate), frames = in.size() / 2;
    std::vector<double> eq(in.size());
    for (size_t c = 0; c < 2; ++c) {
        double q1 = 0, x1 = 0, q2 = 0, u1 = 0;
        for (size_t n = 0; n < frames; ++n) {
            const double x = in[2 * n + c];
            if (curve == nullptr) {
                eq[2 * n + c] = x;
                continue;
            }
            const CurveRef& k = *curve;
            q1 = (*k.p1)[r] * q1 + (*k.b)[r] * x + k.b1Sign * (*k.b)[r] * x1;
            const double u = k.g0[r] * x + k.G1[r] * q1;
            q2 = (*k.p2)[r] * q2 + (*k.d)[r] * u + k.d1Sign * (*k.d)[r] * u1;
            eq[2 * n + c] = k.h0[r] * u + k.H1[r] * q2;
            x1 = x;
            u1 = u;
        }
    }
    if (curve != nullptr) {
        for (size_t n = 0; n < frames; ++n) {
            const double l = eq[2 * n], rr = eq[2 * n + 1];
            switch (regime) {
                case 2:
                    eq[2 * n] = eq[2 * n + 1] = (l + rr) * 0.5;
                    break;
                case 3:
                    eq[2 * n] = 0.75 * l + 0.25 * rr;
                    eq[2 * n + 1] = 0.25 * l + 0.75 * rr;
                    break;
                case 4:
                    eq[2 * n] = eq[2 * n + 1] = (l - rr) * 0.5;
                    break;
                default:
                    break;
            }
        }
    }
    if (!rumble) return eq;
    std::vector<double> tmp(in.size()), out(in.size());
    for (size_t c = 0; c < 2; ++c) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t n = 0; n < frames; ++n) {
            const double x = eq[2 * n + c];
            const double y = rb0[r] * x + rb1[r] * x1 + rb0[r] * x2 + rc1[r] * y1 + rc2[r] * y2;
            tmp[2 * n + c] = y;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
        }
        x1 = x2 = y1 = y2 = 0;
        for (size_t n = frames; n-- > 0;) {
            const double x = tmp[2 * n + c];
            const double y = rb0[r] * x + rb1[r] * x1 + rb0[r] * x2 + rc1[r] * y1 + rc2[r] * y2;
            out[2 * n + c] = y;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
        }
    }
    return out;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Every curve, CD de-emphasis and the rumble filter alone at every rate, with and without
// the rumble filter and through every regime, on programme material: within 1 LSB at 24 bits.
TEST(PhonographEQ, MatchesThePlainEquationsForEveryCurveAndRate) {
    platform::ScopedMemoryLog quiet;
    int regime = 0;
    for (uint32_t rate : kRates) {
        const uint32_t frames = rate / 5;
        const std::vector<double> src = programme(rate, frames, rate);
        std::vector<uint64_t> types;
        for (const CurveRef& c : curves()) types.push_back(c.type);
        types.push_back(kTypeRF);
        for (uint64_t type : types) {
            for (bool rumble : {false, true}) {
                if (type == kTypeRF && !rumble) continue;
                regime = regime % 4 + 1;
                SCOPED_TRACE(std::string(displayName(type)) + " at " + std::to_string(rate) + " Hz, regime " +
                             std::to_string(regime) + (rumble ? ", rumble filter" : ""));
                StageJob s(type, rate, frames);
                s.setSource(src);
                s.job.phonographRegime = regime;
                s.job.useRumbleFilter = rumble;
                PhonographEQ(s.job, 1);
                ASSERT_EQ(s.job.error, 0);
                // CD de-emphasis never runs the rumble filter; the rumble filter alone never the regime.
                const CurveRef* curve = type == kTypeRF ? nullptr : &curveOf(type);
                const std::vector<double> want =
                    referenceEq(src, rate, curve, regime, rumble && type != kTypeCD);
                EXPECT_LE(largestDifference(s.output(), want), 1.0);
            }
        }
    }
}

// A side longer than one segment of the threaded pass (dsp/SegmentedPass.h), equalised in
// place as the pipeline hands it on: still within 1 LSB of the plain equations throughout.
TEST(PhonographEQ, LongSideInPlaceMatchesThePlainEquations) {
    platform::ScopedMemoryLog quiet;
    constexpr uint32_t kRate = 96000, kFrames = (1u << 21) + 150000;
    const std::vector<double> src = programme(kRate, kFrames, 3);
    StageJob s(kTypePA1, kRate, kFrames);
    s.setSource(src);
    s.job.phonographRegime = 2;
    s.job.useRumbleFilter = true;
    s.job.audioBuf_1.release();
    PhonographEQ(s.job, 1);
    ASSERT_EQ(s.job.error, 0);
    EXPECT_TRUE(s.job.audioBuf_0.empty());
    EXPECT_LE(largestDifference(s.output(), referenceEq(src, kRate, &curveOf(kTypePA1), 2, true)), 1.0);
}

// ---- Curves measured ----------------------------------------------------------------------

// The response of an operation's type at a rate, from its impulse response in channel 0.
// The impulse sits at `origin` (the middle, for the two-sided zero-phase filters).
struct Measured {
    std::vector<double> h;
    double rate;
    size_t origin;
    cd at(double hz) const { return spectrumAt(h, hz, rate, origin); }
    double relativeDb(double hz, double refHz = 1000.0) const { return dB(at(hz) / at(refHz)); }
};

Measured measure(uint64_t type, uint32_t rate, bool rumble = false, uint32_t frames = 65536,
                 size_t origin = 0) {
    platform::ScopedMemoryLog quiet;
    StageJob s(type, rate, frames);
    s.job.useRumbleFilter = rumble;
    constexpr double kImpulse = 1 << 20;
    s.job.audioBuf_0[2 * origin] = s.job.audioBuf_0[2 * origin + 1] = kImpulse;
    PhonographEQ(s.job, 1);
    EXPECT_EQ(s.job.error, 0);
    Measured m{s.channel(0), static_cast<double>(rate), origin};
    for (double& v : m.h) v /= kImpulse;
    return m;
}

cd riaaReplay(double hz) {
    const cd s(0.0, 2.0 * std::numbers::pi * hz);
    return (1.0 + s * 318e-6) / ((1.0 + s * 3180e-6) * (1.0 + s * 75e-6));
}

struct Deviation {
    double db = 0.0;
    double hz = 0.0;
};

// The largest deviation of a measured response from a closed form over the frequencies,
// both relative to their value at 1 kHz (or absolute, with `relative` false).
Deviation largestDeviation(const Measured& m, const std::function<cd(double)>& closed,
                           const std::vector<double>& hz, bool relative = true) {
    Deviation worst;
    const cd mRef = relative ? m.at(1000.0) : cd(1.0), cRef = relative ? closed(1000.0) : cd(1.0);
    for (double f : hz) {
        const double d = dB(m.at(f) / mRef) - dB(closed(f) / cRef);
        if (std::fabs(d) > std::fabs(worst.db)) worst = {d, f};
    }
    return worst;
}

// The RIAA replay curve within 0.5 dB from 20 Hz to 20 kHz, relative to 1 kHz, at every
// rate but 44.1 kHz, where the tuned treble weights leave a dip of 0.72 dB near 16 kHz
// (the bilinear treble section's zero at the Nyquist frequency, only partly made up by
// its 0.1 direct path); there the bound that holds is 0.75 dB.
TEST(PhonographEQ, AOneFollowsTheRiaaReplayCurve) {
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const Measured m = measure(kTypePA1, rate);
        const Deviation d = largestDeviation(m, riaaReplay, audioBand(24));
        std::printf(
            "A1 at %u Hz: largest deviation from RIAA %+.2f dB at %.0f Hz; 20 Hz %+.2f, 2 kHz %+.2f, "
            "20 kHz %+.2f dB\n",
            rate, d.db, d.hz, m.relativeDb(20), m.relativeDb(2000), m.relativeDb(20000));
        EXPECT_LE(std::fabs(d.db), rate == 44100 ? 0.75 : 0.5) << "at " << d.hz << " Hz";
        // The figures a user checks against a printed curve.
        EXPECT_NEAR(m.relativeDb(20), 19.4, 0.15);
        EXPECT_NEAR(m.relativeDb(2000), -2.6, 0.05);
        EXPECT_NEAR(m.relativeDb(20000), -19.8, 0.25);
    }
}

// CD de-emphasis: the 50/15 µs curve, absolute (unity at low frequencies), within 0.25 dB.
TEST(PhonographEQ, CdDeemphasisFollowsFiftyFifteen) {
    const auto deemphasis = [](double hz) {
        const cd s(0.0, 2.0 * std::numbers::pi * hz);
        return (1.0 + s * 15e-6) / (1.0 + s * 50e-6);
    };
    for (uint32_t rate : kRates) {
        const Measured m = measure(kTypeCD, rate);
        const Deviation d = largestDeviation(m, deemphasis, audioBand(24), false);
        std::printf("CD de-emphasis at %u Hz: largest deviation from 50/15 us %+.2f dB at %.0f Hz\n", rate,
                    d.db, d.hz);
        EXPECT_LE(std::fabs(d.db), 0.25) << rate << " Hz, at " << d.hz << " Hz";
    }
}

// Each curve against the closed form of its turnovers and roll-off, relative to 1 kHz, at
// frequencies that tell a wrong section or gain apart. The closed forms are analogue: a
// 50 Hz bass shelf whose turnover sits at 50·(1 + G1) Hz with the base-rate G1, a single
// treble pole at the curve's time constant, and the cartridge curves' own shelves. The
// bounds, for the base rates (44.1, 48 kHz) and the high rates (88.2, 96 kHz), are what
// the tuned coefficients give, rounded up; where one exceeds 0.5 dB the comment says why.
TEST(PhonographEQ, EachCurveFollowsItsClosedForm) {
    using Closed = std::function<cd(cd)>;  // of s = jω
    const double w50 = 2 * std::numbers::pi * 50.0, w16 = 2 * std::numbers::pi * 16.0;
    const double w50hp = 2 * std::numbers::pi * 50.04;
    const auto bass = [w50](double G1) { return [=](cd s) { return 1.0 + G1 / (1.0 + s / w50); }; };
    const auto pole = [](double us) { return [=](cd s) { return 1.0 / (1.0 + s * us * 1e-6); }; };
    const auto times = [](Closed a, Closed b) { return [=](cd s) { return a(s) * b(s); }; };
    const auto one = [](cd) { return cd(1.0); };
    const Closed h75 = [](cd s) { return s * 75e-6 / (1.0 + s * 75e-6); };  // 2122 Hz high-pass
    const std::vector<double> telling = {20, 50, 100, 200, 500, 2000, 5000, 10000, 15000, 20000};
    struct Case {
        uint64_t type;
        Closed closed;
        double baseBound, highBound;  // dB
        std::vector<double> hz;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // 44.1 kHz: 0.7 dB under the pure 75 µs pole near 15 kHz, as A1.
        {kTypePA2, times(bass(6.34), pole(75)), 0.75, 0.5, telling},
        // 48 kHz: the treble section's direct path lifts 20 kHz 0.5 to 0.6 dB over the pure
        // 50 µs or 100 µs pole.
        {kTypePA3, times(bass(8.97), pole(50)), 0.6, 0.3, telling},
        {kTypePB1, times(bass(8.97), pole(100)), 0.5, 0.35, telling},
        {kTypePB2, times(bass(6.34), pole(100)), 0.55, 0.35, telling},
        {kTypePC, times(bass(6.0), pole(50)), 0.65, 0.4, telling},
        // D, G, H, J, P2 and P3 keep their base-rate G1 at 88.2 and 96 kHz, where the tuned
        // 50 Hz numerator is 19 % and 23 % above the plain one: 1.3 to 1.4 dB more bass at
        // 20 Hz there. D and H also fall 0.8 dB under the 25 µs pole at 20 kHz at 44.1 kHz.
        {kTypePD, times(bass(6.0), pole(25)), 0.8, 1.4, telling},
        {kTypePE, bass(8.97), 0.25, 0.25, telling},
        {kTypePF, one, 1e-9, 1e-9, telling},
        {kTypePG, bass(5.0), 0.3, 1.4, telling},
        {kTypePH, times(bass(5.0), pole(25)), 0.8, 1.4, telling},
        {kTypePJ, times(bass(5.0), pole(100)), 0.55, 1.4, telling},
        {kTypePK, [w16](cd s) { return 0.25 + 56.234132519 / (1.0 + s / w16); }, 0.2, 0.1, telling},
        // A pure integrator above 16 Hz: the bilinear low-pass falls to nothing at the Nyquist
        // frequency, 1.7 dB under the integrator at 10 kHz and 13.6 dB at 20 kHz (44.1 kHz
        // rate; 1.4 dB at 20 kHz at 96 kHz). Held up to 5 kHz.
        {kTypePS, [w16](cd s) { return 56.234132519 / (1.0 + s / w16); }, 0.4, 0.15, {16, 50, 200, 2000, 5000}},
        {kTypePP1, [w50hp](cd s) { return s / w50hp / (1.0 + s / w50hp) * (0.5 + 1.5 * s * 75e-6 / (1.0 + s * 75e-6)); },
         0.1, 0.05, telling},
        {kTypePP2, times(bass(2.84), [h75](cd s) { return 0.5 + 1.25 * h75(s); }), 0.3, 1.35, telling},
        {kTypePP3, times(bass(7.4), [h75](cd s) { return 1.0 + 0.55 * h75(s); }), 0.3, 1.35, telling},
    };
    // clang-format on
    for (const Case& c : cases) {
        Deviation worst[2];  // base rates, high rates
        for (uint32_t rate : kRates) {
            const Measured m = measure(c.type, rate);
            const Deviation d = largestDeviation(
                m, [&](double hz) { return c.closed(cd(0.0, 2 * std::numbers::pi * hz)); }, c.hz);
            EXPECT_LE(std::fabs(d.db), rate < 80000 ? c.baseBound : c.highBound)
                << displayName(c.type) << " at " << d.hz << " Hz, rate " << rate;
            Deviation& w = worst[rate < 80000 ? 0 : 1];
            if (std::fabs(d.db) > std::fabs(w.db)) w = d;
        }
        std::printf("%-55s largest deviation %+.2f dB at %.0f Hz (base rates), %+.2f dB at %.0f Hz (high)\n",
                    displayName(c.type), worst[0].db, worst[0].hz, worst[1].db, worst[1].hz);
    }
}

// ---- Regimes, rumble filter, CD-4 ---------------------------------------------------------

TEST(PhonographEQ, FlatCurveInStereoWithoutRumbleCopiesExactly) {
    StageJob s(kTypePF, 48000, 3000);
    const std::vector<double> src = programme(48000, 3000);
    s.setSource(src);
    PhonographEQ(s.job, 1);
    EXPECT_EQ(s.job.error, 0);
    EXPECT_EQ(s.output(), src);
}

TEST(PhonographEQ, VerticalRegimeOfAMonoSourceIsSilence) {
    for (bool rumble : {false, true}) {
        StageJob s(kTypePA1, 44100, 5000);
        std::vector<double> src = programme(44100, 5000);
        for (size_t n = 0; n < 5000; ++n) src[2 * n + 1] = src[2 * n];
        s.setSource(src);
        s.job.phonographRegime = 4;
        s.job.useRumbleFilter = rumble;
        PhonographEQ(s.job, 1);
        EXPECT_EQ(s.job.error, 0);
        EXPECT_EQ(s.output(), std::vector<double>(10000, 0.0)) << "rumble filter " << rumble;
    }
}

// The rumble filter alone: a symmetric pulse stays symmetric about its centre, with no
// regime applied (the channels stay apart), and 5 Hz comes out about 46 dB down (two
// passes of a 19 Hz second-order high-pass, −23.1 dB each).
TEST(PhonographEQ, RumbleFilterAloneIsZeroPhaseAndSteep) {
    const uint32_t frames = 96001, mid = 48000;
    StageJob s(kTypeRF, 96000, frames);
    s.job.phonographRegime = 4;  // would zero a mono pair if it were applied
    for (int k = -3; k <= 3; ++k) {
        const double v = 1e6 * (4 - std::abs(k));
        s.job.audioBuf_0[2 * (mid + k)] = v;
        s.job.audioBuf_0[2 * (mid + k) + 1] = v;
    }
    PhonographEQ(s.job, 1);
    ASSERT_EQ(s.job.error, 0);
    const std::vector<double> l = s.channel(0), r = s.channel(1);
    EXPECT_EQ(l, r);
    double asymmetry = 0.0, peak = 0.0;
    for (uint32_t k = 1; k <= mid; ++k) {
        asymmetry = std::max(asymmetry, std::fabs(l[mid + k] - l[mid - k]));
        peak = std::max(peak, std::fabs(l[mid + k]));
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(asymmetry, 1e-6) << "of a response peaking at " << peak;

    for (uint32_t rate : kRates) {
        const Measured m = measure(kTypeRF, rate, false, rate, rate / 2);
        const double at5 = dB(m.at(5.0)), at1k = dB(m.at(1000.0));
        std::printf("Rumble filter at %u Hz: %.2f dB at 5 Hz, %.4f dB at 1 kHz\n", rate, at5, at1k);
        EXPECT_NEAR(at5, -46.2, 0.2) << rate;
        EXPECT_NEAR(at1k, 0.0, 0.01) << rate;
    }
}

// A CD-4 type equalises the matrixed baseband with A1 (and the CD-4 rumble switch) into the
// first two channels of each six-channel frame and touches nothing else. The phonograph
// regime is a choice for ordinary records and leaves the mid/side pair alone.
TEST(PhonographEQ, CdFourWritesOnlyTheFirstTwoChannelsOfEachFrame) {
    for (uint64_t type : {kTypeCD4, kTypeCD4HQ}) {
        for (bool rumble : {false, true}) {
            SCOPED_TRACE(std::string(displayName(type)) + (rumble ? " with rumble filter" : ""));
            const uint32_t frames = 9600;
            StageJob s(type, 96000, frames, 6);
            const std::vector<double> src = programme(96000, frames, 3);
            s.setSource(src);
            for (size_t i = 0; i < s.job.audioBuf_1.size(); ++i)
                s.job.audioBuf_1[i] = -1000.0 - static_cast<double>(i);
            s.job.useRumbleFilterCD4 = rumble;
            s.job.useRumbleFilter = !rumble;  // the two-channel switch has no say here
            s.job.phonographRegime = 2;
            PhonographEQ(s.job, 1);
            ASSERT_EQ(s.job.error, 0);
            const std::vector<double> want = referenceEq(src, 96000, &curveOf(kTypePA1), 1, rumble);
            double worst = 0.0;
            for (size_t n = 0; n < frames; ++n) {
                for (size_t c = 0; c < 6; ++c) {
                    const double got = s.job.audioBuf_1[6 * n + c];
                    if (c < 2) {
                        worst = std::max(worst, std::fabs(got - want[2 * n + c]));
                    } else {
                        ASSERT_EQ(got, -1000.0 - static_cast<double>(6 * n + c))
                            << "frame " << n << " channel " << c;
                    }
                }
            }
            EXPECT_LE(worst, 1.0);
        }
    }
}

// ---- Texts, progress, failures -------------------------------------------------------------

TEST(PhonographEQ, ShowsWhatRunsInItsLogAndStateText) {
    struct Case {
        uint64_t type;
        bool rumble;
        std::vector<std::string> lines;
        std::string state;
    };
    const std::vector<Case> cases = {
        {kTypePA1,
         true,
         {"<Info>  Phonograph EQ A1 (RIAA)", "<Info>  + Veltrane Rumble Filter"},
         "Phonograph EQ A1 (RIAA) + Veltrane Rumble Filter..."},
        {kTypePK, false, {"<Info>  Phonograph EQ K (Ceramic)"}, "Phonograph EQ K (Ceramic)..."},
        // CD de-emphasis never takes the rumble filter; the rumble filter alone always does.
        {kTypeCD, true, {"<Info>  CD De-emphasis"}, "CD De-emphasis..."},
        {kTypeRF, false, {"<Info>  Veltrane Rumble Filter"}, "Veltrane Rumble Filter..."},
    };
    for (const Case& c : cases) {
        StageJob s(c.type, 88200, 2000);
        s.job.useRumbleFilter = c.rumble;
        s.job.error = 1;
        platform::ScopedMemoryLog log;
        PhonographEQ(s.job, 1);
        EXPECT_EQ(s.job.error, 0);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(s.job.text(Column::state), c.state);
        // The passes' reports add up to 100 (a shortfall would leave the text at 0%).
        EXPECT_EQ(s.job.text(Column::progress), "100%") << displayName(c.type);
    }
}

TEST(PhonographEQ, ConsistencyFailuresAssertBeforeAnythingIsWritten) {
    struct Case {
        uint64_t type;
        uint32_t outChannels;
        int regime;
        std::string text;
    };
    const std::vector<Case> cases = {
        {kTypeNO, 2, 1, "Filter type is unknown in PhonographEQ"},
        {kTypePZ1, 2, 1, "Filter type is unknown in PhonographEQ"},
        {kTypePA1 | kTypePA2, 2, 1, "Filter type is unknown in PhonographEQ"},
        {kTypePA1, 6, 1, "The number of channels must be 2 in PhonographEQ"},
        {kTypeCD4, 2, 1, "The number of channels must be 6 in PhonographEQ"},
        {kTypePA1, 2, 5, "Phonograph regime is unknown in PhonographEQ"},
        {kTypeCD, 2, 0, "Phonograph regime is unknown in PhonographEQ"},
    };
    for (const Case& c : cases) {
        StageJob s(c.type, 44100, 500, c.outChannels);
        s.setSource(programme(44100, 500));
        s.job.phonographRegime = c.regime;
        EXPECT_EQ(assertionOf([&] { PhonographEQ(s.job, 1); }), c.text);
        EXPECT_EQ(s.output(), std::vector<double>(500 * c.outChannels, 0.0));
    }
    // The rumble filter alone applies no regime, so any value will do.
    StageJob rf(kTypeRF, 44100, 500);
    rf.job.phonographRegime = 9;
    PhonographEQ(rf.job, 1);
    EXPECT_EQ(rf.job.error, 0);
}

// The chain's one temporary buffer is taken before the stages that use it (the exciter chain
// after the gradient needle-scratch filter); when it cannot be had the stage reports it and
// nothing is written. The rumble
// filter needs no memory of its own: it runs back in place.
TEST(PhonographEQ, MemoryFailureLeavesTheDestinationUntouched) {
    StageJob s(kTypePA1, 96000, 50000);
    s.setSource(programme(96000, 50000));
    s.job.phonographScratch = 3;
    platform::ScopedMemoryLog log;
    setAllocationLimitForTesting(50000 * 2 * sizeof(double) - 1);
    PhonographEQ(s.job, 1);
    setAllocationLimitForTesting(0);
    EXPECT_EQ(s.job.error, kErrorMemory);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<ERROR> Memory allocation"});
    EXPECT_EQ(s.output(), std::vector<double>(50000 * 2, 0.0));

    for (uint64_t type : {kTypePA1, kTypeRF, kTypeCD4}) {
        StageJob t(type, 96000, 50000, type == kTypeCD4 ? 6 : 2);
        t.job.useRumbleFilter = t.job.useRumbleFilterCD4 = true;
        setAllocationLimitForTesting(1000);
        PhonographEQ(t.job, 1);
        setAllocationLimitForTesting(0);
        EXPECT_EQ(t.job.error, 0) << displayName(type);
    }
}

TEST(PhonographEQ, StopRequestEndsThePassWithoutCompleting) {
    StageJob s(kTypePA1, 44100, 20000);
    s.job.useRumbleFilter = true;
    s.job.requestCancel();
    platform::ScopedMemoryLog quiet;
    PhonographEQ(s.job, 1);
    EXPECT_EQ(s.job.error, kErrorCancelled);
}

}  // namespace
}  // namespace quiramo::test
