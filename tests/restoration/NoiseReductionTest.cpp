/*
 * Checks the two tape noise-reduction decoders, CassetteNoiseReduction and Cat22NoiseReduction,
 * against plain sample-by-sample versions written here, and against levels predicted from the
 * filters' own frequency responses. Each test loads interleaved stereo into the job with
 * test::prepareStage1, runs a decoder as stage 1 and reads the result back through
 * test::stageOutput. The tests also compare the captured log lines and the state and progress
 * columns. Other cases cover silence, quiet and loud tones, assertion messages for inconsistent
 * setups, and a decoder run as stage 2 from audioBuf_1 into audioBuf_2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/NoiseReduction.h"
#include "tests/restoration/CassetteReference.h"
#include "tests/restoration/StageSignals.h"

namespace quiramo {
namespace {

using namespace catalogue;
using test::kFullScale24;

// The four rates each rate-looping test runs over; the assertion cases use 32000 and 22050,
// outside this set, to reach the unknown-rate message.
constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0};

using test::Decoded;
using test::kCassetteB;
using test::kCassetteP;
using test::limitLoop;
using test::rateIndex;
using test::referenceCassette;

// ---- The decoders written out plainly, one loop per step ---------------------------------

// Cat 22 sections per rate: b0 (= b2), b1, c1, c2 (feedback added).
struct Biquad {
    // One section computes y[n] = b0·x[n] + b1·x[n−1] + b0·x[n−2] + c1·y[n−1] + c2·y[n−2]; c1 and
    // c2 carry their sign, so the feedback terms are added, not subtracted.
    double b0, b1, c1, c2;
};
// Each table has one row per rate, and rateIndex picks the row; the same rows feed both
// referenceCat22 and cat22GainDb, so the simulated output and the predicted level come from
// identical coefficients.
constexpr Biquad kHp80[] = {{0.991892227898314, -1.98378445579663, 1.98372002308229, -0.983848888510962},
                            {0.992548475142328, -1.98509695028466, 1.98504252672996, -0.985151373839347},
                            {0.995937700002019, -1.99187540000404, 1.99185922639026, -0.991891573617815},
                            {0.996267132785359, -1.99253426557072, 1.99252060889376, -0.992547922247672}};
constexpr Biquad kLp3000[] = {{0.034784846557547, 0.069569693115095, 1.40745715860903, -0.546596544839218},
                              {0.029953618731641, 0.059907237463282, 1.45419681112249, -0.574011286049052},
                              {0.009891362752989, 0.019782725505978, 1.69957498223399, -0.739140433245947},
                              {0.008442538351666, 0.016885076703332, 1.72374461211416, -0.757514765520822}};
constexpr Biquad kHp3000[] = {{0.736842990074009, -1.47368598014802, 1.4042736459936, -0.54309831430243},
                              {0.755442973389398, -1.5108859467788, 1.45110603714963, -0.570665856407963},
                              {0.858559037177629, -1.71711807435526, 1.69736111780491, -0.736875030905607},
                              {0.869260929706927, -1.73852185941385, 1.72165722982882, -0.75538648899889}};

std::vector<double> biquadLoop(const std::vector<double>& x, const Biquad& k) {
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        y[n] = k.b0 * x[n] + k.b1 * x1 + k.b0 * x2 + k.c1 * y1 + k.c2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

// Splits each channel into a middle band (80 Hz high-pass, then 3 kHz low-pass) and a high band (3
// kHz high-pass), limits the bands, and subtracts 0.7 of their sum from the unfiltered input.
Decoded referenceCat22(const std::vector<double>& left, const std::vector<double>& right, double rate,
                       double dolbyTone) {
    const size_t r = rateIndex(rate);
    Decoded d;
    // The threshold sits 22 dB below the tone level: dolbyTone −4 gives 10^(−26/20) ≈ 0.0501 of
    // kFullScale24, the −26 dBFS the Cat 22 test expects in the log.
    d.threshold = kFullScale24 * std::pow(10.0, (dolbyTone - 22.0) / 20.0);
    std::vector<double> middle[2], high[2];
    const std::vector<double>* in[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
        middle[c] = biquadLoop(biquadLoop(*in[c], kHp80[r]), kLp3000[r]);
        high[c] = biquadLoop(*in[c], kHp3000[r]);
    }
    // All four band signals (two bands × two channels) pass through limitLoop before any output is
    // formed; the counts it returns add up in d.limited.
    for (int c = 0; c < 2; ++c) d.limited += limitLoop(middle[c], d.threshold, rate);
    for (int c = 0; c < 2; ++c) d.limited += limitLoop(high[c], d.threshold, rate);
    for (int c = 0; c < 2; ++c) {
        std::vector<double>& out = c == 0 ? d.left : d.right;
        out.resize(in[c]->size());
        for (size_t n = 0; n < out.size(); ++n) out[n] = (*in[c])[n] - 0.7 * (middle[c][n] + high[c][n]);
    }
    return d;
}

// Frame count is interleaved.size() / channels, rounded down, so a trailing partial frame is
// dropped.
std::vector<double> channel(const std::vector<double>& interleaved, size_t channels, size_t c) {
    std::vector<double> v(interleaved.size() / channels);
    for (size_t n = 0; n < v.size(); ++n) v[n] = interleaved[n * channels + c];
    return v;
}

// Walks ref's length and reads out at the same frame and channel; out must hold at least
// ref.size() frames. An empty ref gives 0.
double maxDifference(const std::vector<double>& out, size_t channels, size_t c,
                     const std::vector<double>& ref) {
    double worst = 0;
    for (size_t n = 0; n < ref.size(); ++n)
        worst = std::fmax(worst, std::fabs(out[n * channels + c] - ref[n]));
    return worst;
}

// Responses of the stated filters, evaluated here for the expected tone levels.
std::complex<double> responseOf(const Biquad& k, double hz, double rate) {
    // z1 is e^(−jω) with ω = 2π·hz/rate; for 10 kHz at 48000 Hz, ω ≈ 1.309 rad.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    // Transfer function of biquadLoop's recurrence: the added feedback becomes 1 − c1·z⁻¹ − c2·z⁻²
    // in the denominator.
    return (k.b0 + k.b1 * z1 + k.b0 * z1 * z1) / (1.0 - k.c1 * z1 - k.c2 * z1 * z1);
}
std::complex<double> cassetteBandResponse(double hz, double rate) {
    const size_t r = rateIndex(rate);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    // A first-order high-pass of the form b·(1 − z⁻¹)/(1 − p·z⁻¹), using the cassette reference's
    // per-rate constants.
    return kCassetteB[r] * (1.0 - z1) / (1.0 - kCassetteP[r] * z1);
}
double cat22GainDb(double hz, double rate) {
    const size_t r = rateIndex(rate);
    const std::complex<double> bands =
        responseOf(kHp80[r], hz, rate) * responseOf(kLp3000[r], hz, rate) + responseOf(kHp3000[r], hz, rate);
    return 20.0 * std::log10(std::abs(1.0 - 0.7 * bands));
}

// Returns the message of a platform::AssertionError thrown by call, or an empty string if call
// returns normally; any other exception passes through.
template <typename Call>
std::string assertionOf(Call call) {
    try {
        call();
    } catch (const platform::AssertionError& e) {
        return e.what();
    }
    return "";
}

class NoiseReductionTest : public ::testing::Test {
  protected:
    // A fresh fixture, and so a fresh job and log, is made for each TEST_F; inside one test the
    // rate loops reuse the same job, and prepareStage1 reloads it each pass.
    AudioFile job{"/tapes/side.wav", false, false};
    platform::ScopedMemoryLog log;
};

TEST_F(NoiseReductionTest, CassetteDecoderMatchesThePlainComputation) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        // 0.3 s of interleaved stereo programme.
        const std::vector<double> in = test::programme(rate, static_cast<size_t>(rate * 0.3));
        test::prepareStage1(job, kTypeCNR, in, rate, 2);
        // Clearing here leaves only the decoder's own lines for the comparison below.
        log.clear();
        CassetteNoiseReduction(job, 1);
        ASSERT_EQ(job.error, 0);
        const std::vector<double> out = test::stageOutput(job);
        const Decoded ref = referenceCassette(channel(in, 2, 0), channel(in, 2, 1), rate);
        // Without enough limited samples the comparison would exercise only the filters, not the
        // limiter path.
        ASSERT_GT(ref.limited, 100u) << "the programme must drive the limiter";
        // Tolerance is an absolute 1.0 in sample units, on the kFullScale24 scale.
        EXPECT_LE(maxDifference(out, 2, 0, ref.left), 1.0);
        EXPECT_LE(maxDifference(out, 2, 1, ref.right), 1.0);
        const std::vector<std::string> lines = {
            "<Info>  Cassette Noise Reduction",
            platform::format("<Info>  Limiting threshold = %f", ref.threshold)};
        EXPECT_EQ(log.lines(), lines);
        EXPECT_EQ(job.text(Column::state), "Cassette Noise Reduction...");
        EXPECT_EQ(job.text(Column::progress), "100%");
    }
}

TEST_F(NoiseReductionTest, Cat22DecoderMatchesThePlainComputation) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const std::vector<double> in = test::programme(rate, static_cast<size_t>(rate * 0.3), 11);
        test::prepareStage1(job, kTypeC22, in, rate, 2);
        job.dolbyTone = -4.0;  // threshold at -26 dBFS: the programme's bands cross it both ways
        log.clear();
        Cat22NoiseReduction(job, 1);
        ASSERT_EQ(job.error, 0);
        const std::vector<double> out = test::stageOutput(job);
        const Decoded ref = referenceCat22(channel(in, 2, 0), channel(in, 2, 1), rate, job.dolbyTone);
        ASSERT_GT(ref.limited, 100u);
        ASSERT_LT(ref.limited, 2 * in.size() * 9 / 10) << "and stay below it at times";  // four bands
        EXPECT_LE(maxDifference(out, 2, 0, ref.left), 1.0);
        EXPECT_LE(maxDifference(out, 2, 1, ref.right), 1.0);
        const std::vector<std::string> lines = {"<Info>  Cat 22 Noise Reduction",
                                                "<Info>  Dolby tone (dBFS) = -4.000000",
                                                "<Info>  Limiting threshold (dBFS)  = -26.000000"};
        EXPECT_EQ(log.lines(), lines);
        EXPECT_EQ(job.text(Column::state), "Cat 22 Noise Reduction...");
        EXPECT_EQ(job.text(Column::progress), "100%");
    }
}

TEST_F(NoiseReductionTest, SilenceStaysSilent) {
    for (uint64_t type : {kTypeCNR, kTypeC22}) {
        SCOPED_TRACE(displayName(type));
        test::prepareStage1(job, type, std::vector<double>(2 * 4800, 0.0), 48000.0, 2);
        job.audioBuf_1[17] = 5.0;  // whatever the output held is overwritten
        log.clear();
        if (type == kTypeCNR) {
            CassetteNoiseReduction(job, 1);
            // With an all-zero input the expected cassette threshold is 0; the Cat 22 branch
            // checks only the error and the output.
            EXPECT_EQ(log.lines().back(), "<Info>  Limiting threshold = 0.000000");
        } else {
            Cat22NoiseReduction(job, 1);
        }
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(test::stageOutput(job), std::vector<double>(2 * 4800, 0.0));
    }
}

// A quiet 10 kHz tone after a loud bass passage (the peak sets the threshold 20 dB down):
// the band stays below the threshold, so the tone loses half its band, about 6 dB. The
// level follows the stated high-pass's own response at every rate.
TEST_F(NoiseReductionTest, CassetteCutsAQuietTrebleToneByHalfItsBand) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        // 100 Hz for five periods: at 48000 Hz this is lround(2400) = 2400 frames, 50 ms.
        const size_t burst = static_cast<size_t>(std::lround(5 * rate / 100.0));  // five periods of 100 Hz
        const size_t frames = burst + static_cast<size_t>(rate * 0.2);
        std::vector<double> in(2 * frames, 0.0);
        for (size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / rate;
            // A loud burst at 0.9 of full scale, then a tone at 0.01 of full scale (−40 dB),
            // identical on both channels.
            const double x = n < burst ? 0.9 * kFullScale24 * std::sin(2 * std::numbers::pi * 100 * t)
                                       : 0.01 * kFullScale24 * std::sin(2 * std::numbers::pi * 10000 * t);
            in[2 * n] = in[2 * n + 1] = x;
        }
        test::prepareStage1(job, kTypeCNR, in, rate, 2);
        CassetteNoiseReduction(job, 1);
        const std::vector<double> out = test::stageOutput(job);
        // Measurement starts 20 ms after the burst, so the transition out of the loud passage is
        // excluded. At 48000 Hz: from = 2400 + 960 = 3360, frames = 12000, count = 8640.
        const size_t from = burst + static_cast<size_t>(rate * 0.02), count = frames - from;
        // A stride of 2 from an even offset fits the left channel only.
        const double before = test::fitTone(in.data() + 2 * from, 2, count, 10000, rate).amplitude;
        const double after = test::fitTone(out.data() + 2 * from, 2, count, 10000, rate).amplitude;
        const double measuredDb = 20 * std::log10(after / before);
        // Half of the high-passed band is subtracted, so the predicted gain is |1 − 0.5·H|.
        const double expectedDb = 20 * std::log10(std::abs(1.0 - 0.5 * cassetteBandResponse(10000, rate)));
        std::printf("cassette, quiet 10 kHz tone at %.0f Hz: %.3f dB (stated filter: %.3f dB)\n", rate,
                    measuredDb, expectedDb);
        EXPECT_NEAR(measuredDb, expectedDb, 0.01);
        EXPECT_NEAR(measuredDb, -6.0, 0.5);
    }
}

// A full-scale treble tone: the band is held at the threshold, a tenth of the peak, so the
// tone loses at most half of that, 0.05 of full scale, and about that much at its peaks.
TEST_F(NoiseReductionTest, CassetteLoudToneLosesAtMostAHalfOfTheThreshold) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const std::vector<double> in =
            test::tone(rate, static_cast<size_t>(rate * 0.1), 10000, 0.9999999, 0.9999999);
        test::prepareStage1(job, kTypeCNR, in, rate, 2);
        CassetteNoiseReduction(job, 1);
        const std::vector<double> out = test::stageOutput(job);
        double peak = 0, loss = 0;
        // Runs over every interleaved sample of both channels, keeping the input peak and the
        // worst absolute change.
        for (size_t i = 0; i < in.size(); ++i) {
            peak = std::fmax(peak, std::fabs(in[i]));
            loss = std::fmax(loss, std::fabs(in[i] - out[i]));
        }
        // The loss must land in (0.049, 0.05] of the peak: bounded by half the threshold, yet
        // close to it.
        EXPECT_LE(loss, 0.05 * peak);
        EXPECT_GT(loss, 0.049 * peak);
        EXPECT_LE(loss, 0.05 * kFullScale24);
    }
}

// Quiet tones below the threshold meet only the filters, so their level is set by the
// stated sections' own response, |1 − 0.7·(middle + high)|. That response, not the nominal
// −10.5 dB at 10 kHz and "unchanged" at 50 Hz, is what a decoder built on them gives: the
// bands are not in phase with the input, so they do not simply subtract.
TEST_F(NoiseReductionTest, Cat22QuietTonesFollowTheStatedFiltersResponse) {
    struct Case {
        double hz;
        double lowDb, highDb;  // the range the stated filters give over the four rates
    };
    // Each case pairs a frequency with the dB range its predicted gain spans across the four
    // rates.
    const Case cases[] = {{10000, -7.1, -5.9}, {50, 1.1, 1.5}};
    for (const Case& c : cases) {
        for (double rate : kRates) {
            SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(rate));
            const std::vector<double> in =
                test::tone(rate, static_cast<size_t>(rate * 1.0), c.hz, 0.001, 0.001);
            test::prepareStage1(job, kTypeC22, in, rate, 2);
            job.dolbyTone = -18.0;  // threshold -40 dBFS, well above the -60 dBFS tone's bands
            Cat22NoiseReduction(job, 1);
            const std::vector<double> out = test::stageOutput(job);
            // Skips the first half second so start-up transients are not fitted; at 48000 Hz, from
            // = 24000 and count = 24000 frames.
            const size_t from = static_cast<size_t>(rate * 0.5), count = in.size() / 2 - from;
            for (size_t ch = 0; ch < 2; ++ch) {
                const double before =
                    test::fitTone(in.data() + 2 * from + ch, 2, count, c.hz, rate).amplitude;
                const double after =
                    test::fitTone(out.data() + 2 * from + ch, 2, count, c.hz, rate).amplitude;
                const double measuredDb = 20 * std::log10(after / before);
                // Only the left channel is printed; both channels are checked.
                if (ch == 0) {
                    std::printf("cat 22, quiet %.0f Hz tone at %.0f Hz: %.3f dB (stated filters: %.3f dB)\n",
                                c.hz, rate, measuredDb, cat22GainDb(c.hz, rate));
                }
                // The first check ties the decoder to the stated filters within 0.01 dB; the next
                // two keep the result inside the range listed for the case.
                EXPECT_NEAR(measuredDb, cat22GainDb(c.hz, rate), 0.01);
                EXPECT_GT(measuredDb, c.lowDb);
                EXPECT_LT(measuredDb, c.highDb);
            }
        }
    }
}

TEST_F(NoiseReductionTest, ConsistencyFailuresAssert) {
    // 100 stereo frames of a constant 1000.
    const std::vector<double> in(2 * 100, 1000.0);
    struct Case {
        uint64_t type;
        unsigned outChannels;
        double rate;
        bool cat22;
        std::string expected;
    };
    // Rows cover a wrong channel count for the type, a type the function does not handle, and a
    // rate outside the supported four, for each decoder.
    const Case cases[] = {
        {kTypeCNR, 6, 44100, false, "The number of channels must be 2 in CassetteNoiseReduction"},
        {kTypeCS51, 2, 44100, false, "The number of channels must be 6 in CassetteNoiseReduction"},
        {kTypeQS, 6, 44100, false, "Filter type is unknown in CassetteNoiseReduction"},
        {kTypeCNR, 2, 32000, false,
         "Destination frame rate 32000.000000 is unknown in CassetteNoiseReduction"},
        {kTypeC22, 6, 44100, true, "The number of channels must be 2 in Cat22NoiseReduction"},
        {kTypeCNR, 2, 44100, true, "Filter type is unknown in Cat22NoiseReduction"},
        {kTypeC22, 2, 22050, true, "Destination frame rate 22050.000000 is unknown in Cat22NoiseReduction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        test::prepareStage1(job, c.type, in, c.rate, c.outChannels);
        log.clear();
        EXPECT_EQ(
            assertionOf([&] { c.cat22 ? Cat22NoiseReduction(job, 1) : CassetteNoiseReduction(job, 1); }),
            c.expected);
        // The assertion must fire before anything is logged or written: the output stays all zero,
        // sized to 100 frames times outChannels.
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(test::stageOutput(job), std::vector<double>(in.size() / 2 * c.outChannels, 0.0));
    }
}

// Stage 2 reads audioBuf_1 and writes audioBuf_2, as every operation does.
TEST_F(NoiseReductionTest, SecondStageUsesItsOwnBuffers) {
    const std::vector<double> in = test::programme(44100, 4410, 3);
    // Stage 1 is set to kTypeNO over silence; the programme is then copied into audioBuf_1 by
    // hand, standing as stage 1's output for the stage 2 run.
    test::prepareStage1(job, kTypeNO, std::vector<double>(in.size(), 0.0), 44100, 2);
    job.filterType_2 = kTypeCNR;
    for (size_t i = 0; i < in.size(); ++i) job.audioBuf_1[i] = in[i];
    // Stage 2's output is allocated to the input's size; the test stops here if allocation fails.
    ASSERT_TRUE(job.audioBuf_2.allocate(in.size()));
    CassetteNoiseReduction(job, 2);
    ASSERT_EQ(job.error, 0);
    const Decoded ref = referenceCassette(channel(in, 2, 0), channel(in, 2, 1), 44100);
    const std::vector<double> out(job.audioBuf_2.begin(), job.audioBuf_2.end());
    EXPECT_LE(maxDifference(out, 2, 0, ref.left), 1.0);
    EXPECT_LE(maxDifference(out, 2, 1, ref.right), 1.0);
    // The stage 2 input must come through unchanged.
    EXPECT_EQ(std::vector<double>(job.audioBuf_1.begin(), job.audioBuf_1.end()), in);
}

}  // namespace
}  // namespace quiramo
