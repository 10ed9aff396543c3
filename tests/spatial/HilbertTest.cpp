/*
 * Tests the Hilbert stage, which decodes a two-channel matrix-encoded stage buffer into six
 * channels for the quadraphonic types or two for RL and RH, against a plain frame-by-frame
 * computation. referenceDecode forms two signals per input frame, runs each through two
 * second-order all-passes with allPassLoop, and mixes the four results with per-type gains. The
 * fixture's decode prepares stage 1, sets the UHJ regime, clears the log and runs Hilbert. The job
 * and log are shared by every decode call within one test. Further tests check the network rows
 * against a design function, the 90° split between paths, channel levels, the regime-1 rear delay,
 * silence, channel text and assertion messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/AllPass2.h"
#include "platform/Assert.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "spatial/Hilbert.h"
#include "tests/restoration/StageSignals.h"

namespace quiramo {
namespace {

using namespace catalogue;

// rowA and rowB match only these four rates exactly; any other rate falls through to the 96000
// row.
constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0};

// ---- The decoders written out plainly -----------------------------------------------------

struct Row {
    // In allPassLoop, k1 weights x[n−1] and y[n−1], k2 weights x[n] and y[n−2], and x[n−2] always
    // has weight 1.
    double k1, k2;
};
// Path B at 88200 Hz is not given; it is the network's design at that rate: an all-pass of
// sharpness 0.2 centred on 3000 Hz, bilinear with the centre prewarped.
Row pathB88200() {
    // At 88200 Hz, w ≈ 0.2137 rad and alpha ≈ 0.2121 / 0.4 ≈ 0.530.
    const double w = 2 * std::numbers::pi * 3000 / 88200, alpha = std::sin(w) / (2 * 0.2);
    // Dividing by 1 + alpha makes the x[n−2] weight 1. The result is k1 ≈ −1.277 and k2 ≈ 0.307,
    // between the 48000 and 96000 rows.
    return {-2 * std::cos(w) / (1 + alpha), (1 - alpha) / (1 + alpha)};
}
// Exact double comparison works here because every rate is a whole number.
Row rowA(double rate) {
    if (rate == 44100) return {-1.69356685937556, 0.697873257387445};
    if (rate == 48000) return {-1.71525949967588, 0.718939881911275};
    if (rate == 88200) return {-1.83533421906335, 0.836499088847183};
    return {-1.84778462915723, 0.848774486170502};
}
Row rowB(double rate) {
    if (rate == 44100) return {-0.89380015125956, -0.017839926949562};
    if (rate == 48000) return {-0.944320009145496, 0.022124612479127};
    if (rate == 88200) return pathB88200();
    return {-1.31850274705244, 0.344333742968044};
}

// y[n] = k2·x[n] + k1·x[n−1] + x[n−2] − k1·y[n−1] − k2·y[n−2]
std::vector<double> allPassLoop(const std::vector<double>& x, Row k) {
    // Samples before the start are taken as zero, so the filter starts from rest. The numerator
    // mirrors the denominator, which keeps the magnitude at 1 while the phase turns.
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        const double x1 = n >= 1 ? x[n - 1] : 0, x2 = n >= 2 ? x[n - 2] : 0;
        const double y1 = n >= 1 ? y[n - 1] : 0, y2 = n >= 2 ? y[n - 2] : 0;
        y[n] = k.k2 * x[n] + k.k1 * x1 + x2 - k.k1 * y1 - k.k2 * y2;
    }
    return y;
}

// fw and fxy weight W and X/Y into the front pair; rw and rxy do the same for the rear pair.
struct Gains {
    double fw, fxy, rw, rxy;
};
// Indexed by regime − 1. Regimes 1 and 3 share gains and differ only in the rear delay, which
// UhjRearDelayOnlyInRegimeOne relies on.
constexpr Gains kRegimeGains[] = {{0.414, 0.293, 0.414, 0.293},
                                  {0.334, 0.333, 0.5, 0.25},
                                  {0.414, 0.293, 0.414, 0.293},
                                  {0.334, 0.333, 0.334, 0.333},
                                  {0.5, 0.25, 0.5, 0.25}};

// Input is interleaved stereo; output is interleaved 2 or 6 channels. For six-channel types the
// gains row is read whatever the type, so regime must be 1 to 5.
std::vector<double> referenceDecode(uint64_t type, const std::vector<double>& in, double rate, int regime) {
    // An odd trailing sample is ignored.
    const size_t frames = in.size() / 2;
    std::vector<double> u(frames), v(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double lt = in[2 * n], rt = in[2 * n + 1];
        if (type == kTypeRL || type == kTypeRH) {
            // RL and RH feed the mid signal to both u and v. Only the u paths reach their output.
            u[n] = v[n] = (lt + rt) / 2;
        } else if (type == kTypeUHJ) {
            // Sum and difference are not halved here, unlike the mid above.
            u[n] = lt + rt;
            v[n] = lt - rt;
        } else {
            u[n] = lt;
            v[n] = rt;
        }
    }
    // Both rows run on both signals, giving path A and path B of each. The phase test expects
    // these to stay about 90° apart.
    const std::vector<double> au = allPassLoop(u, rowA(rate)), bu = allPassLoop(u, rowB(rate));
    const std::vector<double> av = allPassLoop(v, rowA(rate)), bv = allPassLoop(v, rowB(rate));
    if (type == kTypeRL || type == kTypeRH) {
        std::vector<double> out(2 * frames);
        for (size_t n = 0; n < frames; ++n) {
            out[2 * n] = au[n];
            // RH scales path B by 0.66. RL leaves both paths at unity, so antiphase input gives
            // zero mid and silent output.
            out[2 * n + 1] = type == kTypeRH ? 0.66 * bu[n] : bu[n];
        }
        return out;
    }
    // Channels 2 and 3 are never written and stay zero. Channels 0 and 1 are the front pair, 4 and
    // 5 the rear.
    std::vector<double> out(6 * frames, 0.0);
    const Gains g = kRegimeGains[regime - 1];
    // Only regime 1 delays the rear pair, by round(0.012·rate) frames: 529 at 44100, 576 at 48000,
    // 1058 at 88200 and 1152 at 96000.
    const size_t d = regime == 1 ? static_cast<size_t>(std::lround(0.012 * rate)) : 0;
    for (size_t n = 0; n < frames; ++n) {
        double* o = &out[6 * n];
        if (type == kTypeQS || type == kTypeMH) {
            // QS takes path A of the right input. MH mixes path B and path A of it.
            const double right = type == kTypeQS ? av[n] : 0.848 * bv[n] + 0.58 * av[n];
            o[0] = 0.92 * au[n] + 0.38 * right;
            o[1] = 0.38 * au[n] + 0.92 * right;
            o[4] = -0.92 * bu[n] + 0.38 * bv[n];
            o[5] = -0.38 * bu[n] + 0.92 * bv[n];
        } else if (type == kTypeSQ) {
            o[0] = 0.9 * au[n] + 0.1 * av[n];
            o[1] = 0.1 * au[n] + 0.9 * av[n];
            o[4] = 0.2 * au[n] + 0.5 * bu[n] - 0.5 * av[n] - 0.2 * bv[n];
            o[5] = 0.5 * au[n] + 0.2 * bu[n] - 0.2 * av[n] - 0.5 * bv[n];
        } else {
            // UHJ: W, X and Y are rebuilt from A of the sum and B of the difference, plus A of the
            // difference and B of the sum.
            const double w = 0.982 * au[n] + 0.164 * bv[n];
            const double x = 0.419 * au[n] - 0.828 * bv[n];
            const double y = 0.762 * av[n] + 0.385 * bu[n];
            o[0] = g.fw * w + g.fxy * x + g.fxy * y;
            o[1] = g.fw * w + g.fxy * x - g.fxy * y;
            // Rear values whose target frame falls past the end are dropped. The first d frames
            // keep the zeros from construction, so a file shorter than d has silent rears.
            if (n + d < frames) {
                out[6 * (n + d) + 4] = g.rw * w - g.rxy * x + g.rxy * y;
                out[6 * (n + d) + 5] = g.rw * w - g.rxy * x - g.rxy * y;
            }
        }
    }
    return out;
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    // Different lengths give infinity, so every EXPECT_LE against it fails. Otherwise only the
    // overlap is compared.
    double worst = a.size() == b.size() ? 0 : INFINITY;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::fmax(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Pulls channel c out of interleaved data; a partial trailing frame is dropped.
std::vector<double> lane(const std::vector<double>& v, size_t channels, size_t c) {
    std::vector<double> out(v.size() / channels);
    for (size_t n = 0; n < out.size(); ++n) out[n] = v[n * channels + c];
    return out;
}

template <typename Call>
std::string assertionOf(Call call) {
    try {
        call();
    } catch (const platform::AssertionError& e) {
        return e.what();
    }
    return "";
}

bool quadraphonic(uint64_t type) {
    // Every type other than RL and RH counts as six-channel here, including types the stage
    // refuses.
    return type != kTypeRL && type != kTypeRH;
}

class HilbertTest : public ::testing::Test {
  protected:
    // The log is cleared first, so after the call it holds only this decode's lines. The output
    // channel count follows quadraphonic.
    std::vector<double> decode(uint64_t type, const std::vector<double>& in, double rate, int regime = 1) {
        test::prepareStage1(job, type, in, rate, quadraphonic(type) ? 6 : 2);
        job.ambisonicUhjRegime = regime;
        log.clear();
        Hilbert(job, 1);
        EXPECT_EQ(job.error, 0);
        return test::stageOutput(job);
    }

    // One job serves every call in a test, so fields a test sets, such as the channels text or
    // dstFileType, persist until reset.
    AudioFile job{"/music/quad.wav", false, false};
    platform::ScopedMemoryLog log;
};

TEST_F(HilbertTest, EveryDecoderMatchesThePlainComputation) {
    struct Case {
        uint64_t type;
        int regime;
    };
    const Case cases[] = {{kTypeQS, 1},  {kTypeSQ, 1},  {kTypeMH, 1},  {kTypeUHJ, 1}, {kTypeUHJ, 2},
                          {kTypeUHJ, 3}, {kTypeUHJ, 4}, {kTypeUHJ, 5}, {kTypeRL, 1},  {kTypeRH, 4}};
    for (double rate : kRates) {
        // 0.2 s of programme at each rate. Differences up to 1.0 from the reference are accepted.
        const std::vector<double> in = test::programme(rate, static_cast<size_t>(rate * 0.2), 13);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(displayName(c.type)) + " regime " + std::to_string(c.regime) + " at " +
                         std::to_string(rate));
            const std::vector<double> out = decode(c.type, in, rate, c.regime);
            EXPECT_LE(maxDifference(out, referenceDecode(c.type, in, rate, c.regime)), 1.0);
            // Each run logs exactly one Info line naming the type.
            EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("<Info>  ") + displayName(c.type)});
            EXPECT_EQ(job.text(Column::state), std::string(displayName(c.type)) + "...");
            EXPECT_EQ(job.text(Column::progress), "100%");
        }
    }
}

// The given rows at all rates are one design: second-order all-passes of sharpness 0.2,
// bilinear with the centre prewarped, path A centred on 500 Hz and path B on 3000 Hz. The
// missing path-B row at 88200 Hz is made by the same design.
TEST_F(HilbertTest, NetworkRowsAreOneDesignAtEveryRate) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        // Dereferences the stageRate result, so each of the four rates must be known to it.
        const PhaseSplitter net = phaseSplitter(*dsp::stageRate(static_cast<uint32_t>(rate)));
        const dsp::Section a = dsp::allPass2Hz(500, 0.2, rate), b = dsp::allPass2Hz(3000, 0.2, rate);
        for (const auto& [given, designed] : {std::pair{net.a, a}, std::pair{net.b, b}}) {
            EXPECT_NEAR(given.b0, designed.b0, 1e-14);
            EXPECT_NEAR(given.b1, designed.b1, 1e-14);
            // Exactly 1, the fixed x[n−2] weight that allPassLoop assumes.
            EXPECT_EQ(given.b2, 1.0);
            EXPECT_NEAR(given.c1, designed.c1, 1e-14);
            EXPECT_NEAR(given.c2, designed.c2, 1e-14);
        }
    }
}

// The phase difference between the paths, measured on tones through Raumformer
// Loudspeakers (left = path A, right = path B of the mid signal), 200 Hz to 10 kHz.
TEST_F(HilbertTest, PathsStayNinetyDegreesApart) {
    std::vector<double> freqs;
    // 25 log-spaced tones from 200 Hz to 200·50 = 10 kHz; i = 12 gives 200·√50 ≈ 1414 Hz.
    for (int i = 0; i <= 24; ++i) freqs.push_back(200.0 * std::pow(50.0, i / 24.0));
    auto measure = [&](double hz, double rate) {
        // 0.25 s tones, fitted only after the first 0.1 s so the filters' start-up has died away.
        const size_t frames = static_cast<size_t>(rate * 0.25), from = static_cast<size_t>(rate * 0.1);
        // Under RL both outputs come from the mid signal: left is path A, right is path B.
        const std::vector<double> out = decode(kTypeRL, test::tone(rate, frames, hz, 0.5, 0.5), rate);
        const test::ToneFit a = test::fitTone(out.data() + 2 * from, 2, frames - from, hz, rate);
        const test::ToneFit b = test::fitTone(out.data() + 2 * from + 1, 2, frames - from, hz, rate);
        EXPECT_NEAR(a.amplitude, b.amplitude, 1e-6 * a.amplitude) << "both paths are all-passes";
        // Phase of B minus phase of A, in degrees.
        return test::phaseDifferenceDeg(b, a);
    };
    std::vector<double> at96;
    double worstAgainst96 = 0;
    // 96000 runs first so at96 is filled before 88200 compares against it.
    for (double rate : {96000.0, 44100.0, 48000.0, 88200.0}) {
        double low = 180, high = -180;
        for (size_t i = 0; i < freqs.size(); ++i) {
            const double d = measure(freqs[i], rate);
            low = std::min(low, d);
            high = std::max(high, d);
            if (rate == 96000) at96.push_back(d);
            if (rate == 88200) {
                EXPECT_NEAR(d, at96[i], 1.0) << freqs[i] << " Hz: as the 96 kHz network";
                worstAgainst96 = std::max(worstAgainst96, std::fabs(d - at96[i]));
            }
        }
        std::printf("paths B - A at %.0f Hz, 200 Hz to 10 kHz: %.2f to %.2f degrees\n", rate, low, high);
        if (rate == 88200)
            std::printf("88200 Hz against 96000 Hz: at most %.3f degrees apart\n", worstAgainst96);
        // 90° ± 13°, which the given networks overshoot by 0.13° near 320 Hz at 44.1 kHz.
        EXPECT_GE(low, 90 - 13.2);
        // 13.2 rather than 13 leaves room for the 0.13° overshoot.
        EXPECT_LE(high, 90 + 13.2);
    }
    // Towards the band edges the difference falls off: about 74° at 100 Hz, 51° at 15 kHz.
    EXPECT_NEAR(measure(100, 44100), 74, 1);
    EXPECT_NEAR(measure(15000, 44100), 51, 1);
}

// QS with the same 1 kHz tone in both inputs (a centre-front source): the front pair
// carries it at 1.30 times its level, the rear pair at 0.54 times, 90° away.
TEST_F(HilbertTest, QsCentredToneFrontAndRearLevels) {
    const double rate = 44100;
    // 0.5 s at 44.1 kHz, fitted from 0.1 s on.
    const size_t frames = 22050, from = 4410;
    const std::vector<double> in = test::tone(rate, frames, 1000, 0.5, 0.5);
    const std::vector<double> out = decode(kTypeQS, in, rate);
    // The reference level is the left input's fitted amplitude; both inputs carry the same tone.
    const double level = test::fitTone(in.data() + 2 * from, 2, frames - from, 1000, rate).amplitude;
    test::ToneFit fit[6];
    for (size_t c = 0; c < 6; ++c)
        fit[c] = test::fitTone(out.data() + 6 * from + c, 6, frames - from, 1000, rate);
    EXPECT_NEAR(fit[0].amplitude / level, 1.30, 1e-6);
    EXPECT_NEAR(fit[1].amplitude / level, 1.30, 1e-6);
    EXPECT_NEAR(fit[4].amplitude / level, 0.54, 1e-6);
    EXPECT_NEAR(fit[5].amplitude / level, 0.54, 1e-6);
    EXPECT_NEAR(std::fabs(test::phaseDifferenceDeg(fit[4], fit[0])), 90, 13);
    EXPECT_NEAR(std::fabs(test::phaseDifferenceDeg(fit[5], fit[0])), 90, 13);
    // Channels 2 and 3 must be exactly zero, not merely small.
    EXPECT_EQ(lane(out, 6, 2), std::vector<double>(frames, 0.0));
    EXPECT_EQ(lane(out, 6, 3), std::vector<double>(frames, 0.0));
}

// SQ with the input only on the left: the front pair is the in-phase left at 0.9 and 0.1.
TEST_F(HilbertTest, SqLeftOnlyInput) {
    std::vector<double> in = test::programme(48000, 9600, 17);
    // Zeroing the right input makes v zero, so under SQ the front pair comes only from path A of
    // the left.
    for (size_t n = 0; n < 9600; ++n) in[2 * n + 1] = 0;
    const std::vector<double> out = decode(kTypeSQ, in, 48000);
    // Under RL, A of the mid is half of A of the left because the filter is linear. Doubling a
    // recovers path A of the left.
    const std::vector<double> a = lane(decode(kTypeRL, in, 48000), 2, 0);  // A of (LT + 0)/2
    for (size_t n = 0; n < 9600; ++n) {
        ASSERT_NEAR(out[6 * n], 0.9 * 2 * a[n], 1e-6) << n;
        ASSERT_NEAR(out[6 * n + 1], 0.1 * 2 * a[n], 1e-6) << n;
    }
}

// Regime 1 delays the rear pair by 12 ms (576 frames at 48 kHz): its rear values are those
// of regime 3 (the same gains, no delay) 576 frames earlier, and the first 576 are silent.
// Regimes 2 to 5 answer at once. A file shorter than the delay has silent rears.
TEST_F(HilbertTest, UhjRearDelayOnlyInRegimeOne) {
    const std::vector<double> in = test::programme(48000, 4800, 23);
    const std::vector<double> delayed = decode(kTypeUHJ, in, 48000, 1);
    const std::vector<double> prompt = decode(kTypeUHJ, in, 48000, 3);
    for (size_t n = 0; n < 4800; ++n) {
        for (size_t c : {4, 5}) {
            // Compared exactly, so the delayed rears must come from the same arithmetic as regime
            // 3's, just shifted by 576 frames.
            ASSERT_EQ(delayed[6 * n + c], n < 576 ? 0.0 : prompt[6 * (n - 576) + c]) << n;
        }
        ASSERT_EQ(delayed[6 * n], prompt[6 * n]) << "the front pair is not delayed";
    }
    // 100 frames with one large sample in the left of frame 0. Without a delay, the rears of frame
    // 0 already answer.
    std::vector<double> click(2 * 100, 0.0);
    click[0] = 1e6;
    for (int regime = 2; regime <= 5; ++regime) {
        const std::vector<double> out = decode(kTypeUHJ, click, 48000, regime);
        EXPECT_NE(out[4], 0.0) << "regime " << regime;
        EXPECT_NE(out[5], 0.0) << "regime " << regime;
    }
    // 500 frames is shorter than the 576-frame delay, so no rear value lands inside the file.
    const std::vector<double> shortOut = decode(kTypeUHJ, test::programme(48000, 500, 2), 48000, 1);
    EXPECT_EQ(lane(shortOut, 6, 4), std::vector<double>(500, 0.0));
    EXPECT_EQ(lane(shortOut, 6, 5), std::vector<double>(500, 0.0));
}

TEST_F(HilbertTest, SilenceInSilenceOut) {
    const std::vector<double> silence(2 * 2000, 0.0);
    // Every type runs under every regime 1 to 5, including regimes that only change UHJ.
    for (uint64_t type : {kTypeQS, kTypeSQ, kTypeMH, kTypeUHJ, kTypeRL, kTypeRH}) {
        for (int regime = 1; regime <= 5; ++regime) {
            SCOPED_TRACE(std::string(displayName(type)) + " regime " + std::to_string(regime));
            test::prepareStage1(job, type, silence, 88200, quadraphonic(type) ? 6 : 2);
            // Prefilling with 7 shows any sample the stage fails to write.
            for (double& x : job.audioBuf_1) x = 7;  // whatever the output held is overwritten
            job.ambisonicUhjRegime = regime;
            Hilbert(job, 1);
            EXPECT_EQ(test::stageOutput(job), std::vector<double>(2000 * (quadraphonic(type) ? 6 : 2), 0.0));
        }
    }
}

TEST_F(HilbertTest, RaumformerLoudspeakersSilentOnAntiphaseInput) {
    std::vector<double> in = test::programme(44100, 8820, 29);
    // Right = −left makes the mid zero in every frame.
    for (size_t n = 0; n < 8820; ++n) in[2 * n + 1] = -in[2 * n];
    // Exact zeros are expected, since mid = (lt + rt) / 2 is exactly zero here.
    EXPECT_EQ(decode(kTypeRL, in, 44100), std::vector<double>(2 * 8820, 0.0));
}

TEST_F(HilbertTest, ChannelsTextFollowsTheOutputFile) {
    struct Case {
        uint64_t type;
        int dstFileType;
        const char* text;
    };
    const Case cases[] = {{kTypeQS, kFileWAV, "2 > 4.0"},  {kTypeUHJ, kFileFLAC, "2 > 4.0"},
                          {kTypeSQ, kFileAIFF, "2 > 4.0"}, {kTypeMH, 1024, "2 > 1"},
                          {kTypeQS, 4096, "2 > 1"},        {kTypeQS, 128, "2"},
                          {kTypeRL, kFileWAV, "2"},        {kTypeRH, kFileFLAC, "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(displayName(c.type)) + " into " + std::to_string(c.dstFileType));
        // Reset on every case because the job is shared across them.
        job.setText(Column::channels, "2");
        job.dstFileType = c.dstFileType;
        // The channels text depends on the decoded type and on dstFileType. Quadraphonic types
        // give "2 > 4.0" for WAV, FLAC and AIFF, "2 > 1" for 1024 and 4096, and "2" for 128; RL
        // and RH give "2".
        decode(c.type, std::vector<double>(2 * 100, 0.0), 44100);
        EXPECT_EQ(job.text(Column::channels), c.text);
    }
}

TEST_F(HilbertTest, ConsistencyFailuresAssert) {
    struct Case {
        uint64_t type;
        unsigned outChannels;
        double rate;
        int regime;
        std::string expected;
    };
    // The regime is checked for QS and RH as well as UHJ, so 6 and −1 fail even there.
    const Case cases[] = {
        {kTypeQS, 2, 44100, 1, "The number of channels must be 6 in Hilbert"},
        {kTypeUHJ, 2, 44100, 1, "The number of channels must be 6 in Hilbert"},
        {kTypeRL, 6, 44100, 1, "The number of channels must be 2 in Hilbert"},
        {kTypeCN51, 6, 44100, 1, "Filter type is unknown in Hilbert"},
        {kTypeQS, 6, 32000, 1, "Destination frame rate 32000.000000 is unknown in Hilbert"},
        {kTypeUHJ, 6, 44100, 0, "Ambisonic UHJ regime is not known in Hilbert"},
        {kTypeQS, 6, 44100, 6, "Ambisonic UHJ regime is not known in Hilbert"},
        {kTypeRH, 2, 44100, -1, "Ambisonic UHJ regime is not known in Hilbert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        test::prepareStage1(job, c.type, std::vector<double>(2 * 50, 100.0), c.rate, c.outChannels);
        job.ambisonicUhjRegime = c.regime;
        EXPECT_EQ(assertionOf([&] { Hilbert(job, 1); }), c.expected);
        // After the assertion the output holds zeros for every frame and channel.
        EXPECT_EQ(test::stageOutput(job), std::vector<double>(50 * c.outChannels, 0.0));
    }
}

}  // namespace
}  // namespace quiramo
