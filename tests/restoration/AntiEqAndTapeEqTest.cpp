// The RIAA recording curve (anti-EQ) and the tape replay-standard conversions: each against
// a plain computation of its equations, measured against its closed form, and refused for
// types and layouts it does not serve.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/PhonographAntiEQ.h"
#include "restoration/PhonographEQ.h"
#include "restoration/TapeEQ.h"
#include "tests/restoration/ReplayTestSupport.h"

namespace quiramo::test {
namespace {

using namespace catalogue;
using cd = std::complex<double>;
using Row = std::array<double, 4>;  // 44100, 48000, 88200, 96000 Hz

size_t rateIndex(uint32_t rate) {
    return rate == 44100 ? 0 : rate == 48000 ? 1 : rate == 88200 ? 2 : 3;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// ---- Anti-EQ ------------------------------------------------------------------------------

struct AntiEqRow {
    double k, d, e, g, l, u, o;
};
const AntiEqRow kAnti[4] = {
    {10, 0.904, 0.096, 0.354504790357, -0.290990419286, 0.93118411689, 0.965592058445},
    {10, 0.904, 0.096, 0.40054381631, -0.19891236738, 0.936602207992, 0.968301103996},
    {20, 0.951, 0.049, 0.354504790357, -0.290990419286, 0.965000655461, 0.98250032773},
    {20, 0.951, 0.049, 0.40054381631, -0.19891236738, 0.967799088931, 0.983899544465},
};

std::vector<double> referenceAntiEq(const std::vector<double>& in, uint32_t rate) {
    const AntiEqRow& q = kAnti[rateIndex(rate)];
    std::vector<double> out(in.size());
    for (size_t c = 0; c < 2; ++c) {
        double i1 = 0, w = 0, j1 = 0, z = 0;
        for (size_t n = 0; n < in.size() / 2; ++n) {
            const double i = q.k * in[2 * n + c];
            w = q.l * w + q.g * (i - i1);
            const double j = q.e * i + q.d * w;
            z = q.u * z + q.o * (j - j1);
            out[2 * n + c] = 0.1 * j + 0.9 * z;
            i1 = i;
            j1 = j;
        }
    }
    return out;
}

// ---- Tape ---------------------------------------------------------------------------------

const Row tp19 = {0.997168742232, 0.997398482971, 0.998583369115, 0.9986983955};
const Row tn19 = {0.001415628884, 0.001300758514, 0.000708315442, 0.00065080225};
const Row tp50 = {0.992901461374, 0.993476340643, 0.996444432091, 0.996732850598};
const Row tn50 = {0.996450730687, 0.996738170321, 0.998222216045, 0.998366425299};
const Row tp3183 = {0.625067476773, 0.650990622119, 0.795552234729, 0.810705581515};
const Row tn3183 = {0.812533738387, 0.82549531106, 0.897776117364, 0.905352790757};
const Row tp4547 = {0.497292547067, 0.530562612354, 0.719113140958, 0.739269180138};
const Row tn4547 = {0.748646273534, 0.765281306177, 0.859556570479, 0.869634590069};
const Row tp2274 = {0.719059103967, 0.739218571649, 0.84983908697, 0.861237055082};
const Row tn2274 = {0.859529551983, 0.869609285825, 0.924919543485, 0.930618527541};

struct TapeRef {
    uint64_t type;
    const Row *bp, *bn;
    double bSign;  // b1 = bSign·b0
    double g0, G1;
    const Row *tp, *tn;
    double h0, H1;
    // The closed form: bass times a treble shelf with its pole and zero time constants.
    std::function<cd(cd)> bass;
    double poleUs, zeroUs;
};

const std::vector<TapeRef>& tapes() {
    const double w19 = 2 * std::numbers::pi * 19.9, w50 = 2 * std::numbers::pi * 50.0;
    const auto boost = [w19](cd s) { return 1.0 + 2.0 / (1.0 + s / w19); };
    const auto highPass = [w50](cd s) { return (s / w50) / (1.0 + s / w50); };
    static const std::vector<TapeRef> k = {
        {kTypeTA, &tp19, &tn19, 1, 1, 2, &tp3183, &tn3183, 1, -0.3, boost, 50, 35},
        {kTypeTB, &tp50, &tn50, -1, 0, 1, &tp4547, &tn4547, 1, 0.428, highPass, 35, 50},
        {kTypeTC, &tp19, &tn19, 1, 1, 2, &tp3183, &tn3183, 1, 0.4, boost, 50, 70},
        {kTypeTD, &tp50, &tn50, -1, 0, 1, &tp2274, &tn2274, 1, -0.286, highPass, 70, 50},
    };
    return k;
}

std::vector<double> referenceTape(const std::vector<double>& in, uint32_t rate, const TapeRef& t) {
    const size_t r = rateIndex(rate);
    std::vector<double> out(in.size());
    for (size_t c = 0; c < 2; ++c) {
        double q1 = 0, x1 = 0, q2 = 0, u1 = 0;
        for (size_t n = 0; n < in.size() / 2; ++n) {
            const double x = in[2 * n + c];
            q1 = (*t.bp)[r] * q1 + (*t.bn)[r] * x + t.bSign * (*t.bn)[r] * x1;
            const double u = t.g0 * x + t.G1 * q1;
            q2 = (*t.tp)[r] * q2 + (*t.tn)[r] * u - (*t.tn)[r] * u1;  // treble sections are high-passes
            out[2 * n + c] = t.h0 * u + t.H1 * q2;
            x1 = x;
            u1 = u;
        }
    }
    return out;
}

// ---- Runs ---------------------------------------------------------------------------------

using Operation = void (*)(AudioFile&, unsigned);

// With handedOn the output is left unallocated, as the pipeline leaves it: the operation
// works in its input and hands that buffer on.
std::vector<double> run(Operation op, uint64_t type, uint32_t rate, const std::vector<double>& src,
                        bool handedOn = false) {
    platform::ScopedMemoryLog quiet;
    StageJob s(type, rate, static_cast<uint32_t>(src.size() / 2));
    s.setSource(src);
    if (handedOn) s.job.audioBuf_1.release();
    op(s.job, 1);
    EXPECT_EQ(s.job.error, 0);
    EXPECT_EQ(s.job.audioBuf_0.empty(), handedOn);
    return s.output();
}

TEST(PhonographAntiEQ, MatchesThePlainEquationsAtEveryRate) {
    for (uint32_t rate : kRates) {
        const std::vector<double> src = programme(rate, rate / 5, rate + 1);
        EXPECT_LE(largestDifference(run(PhonographAntiEQ, kTypePZ1, rate, src), referenceAntiEq(src, rate)),
                  1.0)
            << rate;
    }
}

TEST(TapeEQ, MatchesThePlainEquationsForEveryTypeAndRate) {
    for (const TapeRef& t : tapes()) {
        for (uint32_t rate : kRates) {
            const std::vector<double> src = programme(rate, rate / 5, rate + 2);
            EXPECT_LE(largestDifference(run(TapeEQ, t.type, rate, src), referenceTape(src, rate, t)), 1.0)
                << displayName(t.type) << " at " << rate;
        }
    }
}

// A side longer than one segment of the threaded pass, handed on and worked in place: still
// within 1 LSB of the plain equations throughout.
TEST(ReplayOperations, LongSideInPlaceMatchesThePlainEquations) {
    constexpr uint32_t kRate = 88200, kFrames = (1u << 21) + 70000;
    const std::vector<double> src = programme(kRate, kFrames, 5);
    EXPECT_LE(largestDifference(run(PhonographAntiEQ, kTypePZ1, kRate, src, true), referenceAntiEq(src, kRate)), 1.0);
    const TapeRef& t = tapes().back();
    EXPECT_LE(largestDifference(run(TapeEQ, t.type, kRate, src, true), referenceTape(src, kRate, t)), 1.0)
        << displayName(t.type);
}

// The impulse response of an operation's type at a rate, channel 0, scaled to a unit impulse.
std::vector<double> impulseResponse(Operation op, uint64_t type, uint32_t rate, uint32_t frames = 32768) {
    std::vector<double> src(size_t{frames} * 2, 0.0);
    src[0] = src[1] = 1 << 20;
    const std::vector<double> out = run(op, type, rate, src);
    std::vector<double> h(frames);
    for (size_t n = 0; n < frames; ++n) h[n] = out[2 * n] / (1 << 20);
    return h;
}

// The recording curve followed by the replay curve A1, measured against flat (relative to
// 1 kHz). Neither curve is exact at the top of the band, and their errors do not cancel:
// the recording curve's treble shelf is a 15 kHz (30 kHz at the high rates) pole with a
// direct path, whose zero lands near 2.4 kHz instead of 2122 Hz. What the pair gives, and
// the bounds tested: 44.1 kHz −0.80 dB at 6.3 kHz, 48 kHz +0.27 dB at 20 kHz, 88.2 kHz
// −1.06 dB near 9.5 kHz, 96 kHz −0.38 dB near 8.7 kHz.
TEST(PhonographAntiEQ, FollowedByAOneIsNearlyFlat) {
    const double bounds[4] = {0.85, 0.3, 1.1, 0.4};
    for (uint32_t rate : kRates) {
        std::vector<double> src(2 * 65536, 0.0);
        src[0] = src[1] = 1 << 16;
        const std::vector<double> recorded = run(PhonographAntiEQ, kTypePZ1, rate, src);
        std::vector<double> h;
        {
            platform::ScopedMemoryLog quiet;
            StageJob s(kTypePA1, rate, 65536);
            s.setSource(recorded);
            PhonographEQ(s.job, 1);
            ASSERT_EQ(s.job.error, 0);
            h = s.channel(0);
        }
        const cd ref = spectrumAt(h, 1000.0, rate);
        double worst = 0.0, where = 0.0;
        for (double f : audioBand(24)) {
            const double d = dB(spectrumAt(h, f, rate) / ref);
            if (std::fabs(d) > std::fabs(worst)) worst = d, where = f;
        }
        std::printf(
            "Anti-EQ then A1 at %u Hz: largest deviation from flat %+.2f dB at %.0f Hz; at 1 kHz the pair "
            "gives %+.2f dB\n",
            rate, worst, where, dB(ref / double(1 << 16)));
        EXPECT_LE(std::fabs(worst), bounds[rateIndex(rate)]) << rate << " Hz, at " << where << " Hz";
    }
}

// Each tape conversion against its closed form (absolute): its bass boost or cut and its
// treble shelf between the two standards' time constants, within 0.15 dB from 20 Hz to
// 20 kHz at every rate.
TEST(TapeEQ, EachConversionFollowsItsClosedForm) {
    for (const TapeRef& t : tapes()) {
        double worst = 0.0, where = 0.0;
        uint32_t worstRate = 0;
        for (uint32_t rate : kRates) {
            const std::vector<double> h = impulseResponse(TapeEQ, t.type, rate);
            for (double f : audioBand(12)) {
                const cd s(0.0, 2 * std::numbers::pi * f);
                const cd closed = t.bass(s) * (1.0 + s * t.zeroUs * 1e-6) / (1.0 + s * t.poleUs * 1e-6);
                const double d = dB(spectrumAt(h, f, rate)) - dB(closed);
                if (std::fabs(d) > std::fabs(worst)) worst = d, where = f, worstRate = rate;
            }
        }
        std::printf("%-32s largest deviation %+.2f dB at %.0f Hz (%u Hz rate)\n", displayName(t.type), worst,
                    where, worstRate);
        EXPECT_LE(std::fabs(worst), 0.15) << displayName(t.type);
    }
}

TEST(ReplayOperations, RefuseTypesAndLayoutsTheyDoNotServe) {
    struct Case {
        Operation op;
        uint64_t type;
        uint32_t outChannels;
        std::string text;
    };
    const std::vector<Case> cases = {
        {PhonographAntiEQ, kTypePA1, 2, "Filter type is unknown in PhonographAntiEQ"},
        {PhonographAntiEQ, kTypePZ1, 6, "The number of channels must be 2 in PhonographAntiEQ"},
        {TapeEQ, kTypeCD, 2, "Filter type is unknown in TapeEQ"},
        {TapeEQ, kTypeTA | kTypeTB, 2, "Filter type is unknown in TapeEQ"},
        {TapeEQ, kTypeTD, 6, "The number of channels must be 2 in TapeEQ"},
    };
    for (const Case& c : cases) {
        StageJob s(c.type, 48000, 300, c.outChannels);
        EXPECT_EQ(assertionOf([&] { c.op(s.job, 1); }), c.text);
        EXPECT_EQ(s.output(), std::vector<double>(300 * c.outChannels, 0.0));
    }
}

TEST(ReplayOperations, ShowTheirNamesAndComplete) {
    for (uint64_t type : {kTypePZ1, kTypeTA, kTypeTB, kTypeTC, kTypeTD}) {
        StageJob s(type, 44100, 1000);
        s.job.error = 1;
        platform::ScopedMemoryLog log;
        (type == kTypePZ1 ? PhonographAntiEQ : TapeEQ)(s.job, 1);
        EXPECT_EQ(s.job.error, 0);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("<Info>  ") + displayName(type)});
        EXPECT_EQ(s.job.text(Column::state), std::string(displayName(type)) + "...");
        EXPECT_EQ(s.job.text(Column::progress), "100%");
    }
}

}  // namespace
}  // namespace quiramo::test
