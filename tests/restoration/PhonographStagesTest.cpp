/*
 * Checks the phonograph restoration stages of quiramo against plain loop-by-loop versions of their
 * equations and against their stated responses. Each stage is run through a StageCase, whose run
 * lambda hands the stage an AudioFile job and interleaved stereo doubles (plus a scratch buffer
 * that only the exciter uses), and whose reference lambda applies the equations to a copy. The
 * first tests sweep every stage over programme with quiet passages at all four rates, then cover
 * cancellation, progress, and finite output on silence and degenerate ratios. Later tests probe
 * each stage alone with chosen inputs, and the last checks that the coefficient tables follow the
 * Butterworth design rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "dsp/Design.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "restoration/PhonographStages.h"
#include "tests/restoration/Programme.h"
#include "tests/restoration/Reference.h"

namespace quiramo {
namespace {

using test::Biquad;
using test::kFullScale24;
using test::Signal;

// The four stage rates; DAROZ-AD has coefficients only at these, so any other rate leaves that
// stage a no-op.
constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0};

// A job for the chain: 24-bit, `frames` frames at `rate`.
struct Job {
    AudioFile job{"/music/side.wav", false, false};
    Job(uint64_t frames, double rate) {
        job.dstFrames = static_cast<uint32_t>(frames);
        job.dstFrameRate = rate;
        job.dstSampleBits = 24;
        // Gives the balance stage its power ratio; the expected log prints it with 20·log10(2.3) =
        // 7.235.
        job.rmsRatio = 2.3;
        // A 15 µm radius gives Td = (15 − 2)·0.03 = 0.39 and factor 0.25·0.39 = 0.0975, the
        // figures the LP distortion log must show.
        job.lpDistortionStylusRadius = 15.0;
    }
};

// Programme with a life of its own: loud (−20 dBFS RMS), then a passage near the disc-echo
// threshold (−60 dBFS), then one far below the gain-ranging threshold (−86 dBFS), a stretch
// of digital silence, and loud again. Half a second.
Signal programmeWithQuietPassages(double rate) {
    const uint64_t frames = static_cast<uint64_t>(rate * 0.5);
    Signal x = test::programme(frames, rate, -20.0, 3);
    for (uint64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // With 100 ms chunks, only the chunk from 0.3 to 0.4 s holds nothing but the −86 dBFS
        // stretch and silence, so it is the one lowered. The chunk from 0.2 to 0.3 s keeps its −60
        // dBFS start, which is why the expected log reads "1 x 100mS chunks".
        const double gain = t < 0.12 ? 1.0 : t < 0.24 ? 0.01 : t < 0.36 ? 0.0005 : t < 0.40 ? 0.0 : 1.0;
        // Rounded back to whole LSBs, so the quiet passages are real 24-bit values and the silence
        // is exact zeros.
        for (int c = 0; c < 2; ++c) x[2 * n + c] = std::round(x[2 * n + c] * gain);
    }
    return x;
}

// ---- The stages as stated, loop by loop ---------------------------------------------------

void referenceGainRanging(Signal& x, double rate) {
    const uint64_t frames = x.size() / 2;
    // 100 ms per chunk, for example 4410 frames at 44.1 kHz. A last chunk shorter than this is
    // still judged on its own frames, through the min on the next line.
    const uint64_t chunk = static_cast<uint64_t>(rate * 0.1);
    for (uint64_t first = 0; first < frames; first += chunk) {
        const uint64_t end = std::min(frames, first + chunk);
        bool quiet = true;
        for (uint64_t i = 2 * first; i < 2 * end; ++i) {
            // The test is strictly greater than, on every sample of both channels. A sample
            // exactly at the threshold therefore still counts as quiet.
            if (std::abs(x[i]) > kFullScale24 * 0.0005623413251903491) quiet = false;
        }
        if (quiet) {
            // A quiet chunk is multiplied by 0.1 (−20 dB); loud chunks are left exactly as they
            // were.
            for (uint64_t i = 2 * first; i < 2 * end; ++i) x[i] *= 0.1;
        }
    }
}

// Both channels to the same RMS: the power ratio's fourth root on each side.
void referenceBalance(Signal& x, double powerRatio) {
    // The power ratio p is (L RMS / R RMS)², so its fourth root is half the RMS gap. For p = 4, s
    // = √2: left 2000 → 1414.2 and right 1000 → 1414.2. The product of the two levels is kept.
    const double s = std::sqrt(std::sqrt(powerRatio));
    for (size_t n = 0; n < x.size() / 2; ++n) {
        x[2 * n] /= s;
        x[2 * n + 1] *= s;
    }
}

// The gain g is held per channel and starts at 1. A sample above the threshold pulls g down to
// threshold/|v|, and g then climbs back by the factor q each sample.
void referenceDiscEcho(Signal& x, double rate) {
    const double t = kFullScale24 * 0.001;
    // A climb of 192/rate dB per sample is 192 dB per second at any rate. At 48 kHz that is 0.004
    // dB a sample, so a dip to −20 dB recovers in about 0.1 s.
    const double q = std::pow(10.0, (192.0 / rate) / 20.0);
    for (int c = 0; c < 2; ++c) {
        double g = 1.0;
        for (size_t n = 0; n < x.size() / 2; ++n) {
            const double v = x[2 * n + c];
            // Recovery is applied before the current sample is examined, and only while g is below
            // unity.
            if (g < 1.0) g = g * q;
            // g only ever falls to the new bound when that bound is lower than the present g, so
            // the deepest dip wins.
            if (std::abs(v) > t && t / std::abs(v) < g) g = t / std::abs(v);
            // At g = 1 (quiet) the output is 0.3·v. While ducked, v − 0.7·v·g with g ≤ t/|v|
            // shifts the sample by at most 0.7·t, the bound the disc echo test checks.
            x[2 * n + c] = g < 1.0 ? v - 0.7 * v * g : 0.3 * v;
            // g can overshoot unity after the multiply by q. It is used once at that value, which
            // selects the 0.3·v branch, and is clamped only afterwards.
            if (g > 1.0) g = 1.0;
        }
    }
}

void referenceDaroz(Signal& x, double rate) {
    double p = 0.0, k = 0.0;
    // Each rate's pole p and gain k make a bilinear one-pole low-pass with DC gain 2k/(1 − p). At
    // 44.1 kHz that is 0.13321156/0.13321156 = 1, so low frequencies lose 0.16 of themselves and
    // keep 0.84 (−1.51 dB).
    if (rate == 44100.0) p = 0.8667884395, k = 0.06660578025;
    if (rate == 48000.0) p = 0.876976462993, k = 0.061511768504;
    if (rate == 88200.0) p = 0.93118411689, k = 0.034407941555;
    if (rate == 96000.0) p = 0.936602207992, k = 0.031698896004;
    // Every w is computed from the unmodified x first; only then is x overwritten. The subtraction
    // therefore never feeds back into the filter input.
    Signal w(x.size(), 0.0);
    for (int c = 0; c < 2; ++c) {
        for (size_t n = 0; n < x.size() / 2; ++n) {
            // Frame 0 starts the section from zero state.
            const double previousW = n > 0 ? w[2 * (n - 1) + c] : 0.0;
            const double previousX = n > 0 ? x[2 * (n - 1) + c] : 0.0;
            w[2 * n + c] = p * previousW + k * (x[2 * n + c] + previousX);
        }
    }
    for (size_t i = 0; i < x.size(); ++i) x[i] = x[i] - 0.16 * w[i];
}

void referenceLpDistortion(Signal& x, double radius) {
    // Radius 2 µm gives a factor of 0, which leaves the signal untouched; the distortion test
    // relies on that exact identity.
    const double factor = 0.25 * ((radius - 2.0) * 0.03);
    for (size_t n = 0; n < x.size() / 2; ++n) {
        // d is taken from the original L and R before either is changed. Adding it to L and taking
        // it from R keeps L + R unchanged.
        const double d = (x[2 * n] + x[2 * n + 1]) * (x[2 * n] + x[2 * n + 1]) * factor / kFullScale24;
        x[2 * n] = x[2 * n] + d;
        x[2 * n + 1] = x[2 * n + 1] - d;
    }
}

// The given 44.1 kHz sections; the other rates from their corners with Q 0.707.
Biquad scratchLowPass(double rate) {
    // Only 44.1 kHz uses the given digits; the coefficient test checks that the Butterworth rule
    // at Q 0.707 reproduces them to 1e-9.
    if (rate == 44100.0)
        return {0.251364366857874, 0.502728733715748, 0.251364366857874, 0.171230745208854,
                -0.17668821264035};
    return test::butterworthLowPass(10000.0, rate, 0.707);
}
Biquad gradientLowPass(double rate) {
    if (rate == 44100.0)
        return {0.191355247177976, 0.382710494355952, 0.191355247177976, 0.4406140916992, -0.206035080411104};
    // The gradient corner rises with rate, 8500, 8900 and 9000 Hz, against the 8400 Hz from which
    // the 44.1 kHz row is designed.
    return test::butterworthLowPass(rate == 48000.0   ? 8500.0
                                    : rate == 88200.0 ? 8900.0
                                                      : 9000.0,
                                    rate, 0.707);
}
Biquad exciterForward(double rate) {
    if (rate == 44100.0)
        return {0.780949289282331, -1.56189857856466, 0.780949289282331, 1.51333727103477,
                -0.610459886094555};
    return test::butterworthHighPass(2450.0, rate, 0.707);
}
Biquad exciterBackward(double rate) {
    if (rate == 44100.0)
        return {0.652980183039171, -1.30596036607834, 0.652980183039171, 1.18170209432552,
                -0.430218637831168};
    return test::butterworthHighPass(4200.0, rate, 0.707);
}

// Forward through `sections` sections into a temporary signal, then backward into the source,
// each direction's output times `gain`.
void referenceZeroPhase(Signal& x, const Biquad& k, int sections, double gain) {
    // The forward pass runs all sections on a copy, then the backward pass runs them in reverse
    // time. Because the gain is applied once after each direction, the net scale is gain². For the
    // gradient filter that is 0.8414² ≈ 0.708.
    Signal temp = x;
    for (int s = 0; s < sections; ++s) test::biquadBoth(temp, k, false);
    for (double& v : temp) v *= gain;
    for (int s = 0; s < sections; ++s) test::biquadBoth(temp, k, true);
    for (double& v : temp) v *= gain;
    x = temp;
}

// Two forward high-pass sections at 2450 Hz, a full-wave rectify, then two backward high-pass
// sections at 4200 Hz. A quarter of the result is added to the source.
void referenceExciter(Signal& x, double rate) {
    Signal temp = x;
    test::biquadBoth(temp, exciterForward(rate), false);
    test::biquadBoth(temp, exciterForward(rate), false);
    for (double& v : temp) v = std::abs(v);
    test::biquadBoth(temp, exciterBackward(rate), true);
    test::biquadBoth(temp, exciterBackward(rate), true);
    for (size_t i = 0; i < x.size(); ++i) x[i] += 0.25 * temp[i];
}

// run returns false when the stage stops early. Its third pointer is the chain's temporary buffer,
// which only the exciter lambda passes on.
struct StageCase {
    const char* state;
    std::vector<std::string> log;  // for the job set up by Job
    std::function<bool(AudioFile&, double*, double*)> run;
    std::function<void(Signal&, double)> reference;
};

std::vector<StageCase> stageCases() {
    return {
        {"Gain Ranging...",
         {"<Info>  Gain Ranging applied to 1 x 100mS chunks"},
         [](AudioFile& j, double* x, double*) { return GainRanging(j, x); },
         referenceGainRanging},
        {"Cartridge Channel Balance...",
         {"<Info>  Cartridge Channel Balance: L/R RMS Ratio = 2.30000 (7.235 dBFS)"},
         [](AudioFile& j, double* x, double*) { return CartridgeChannelBalance(j, x); },
         [](Signal& x, double) { referenceBalance(x, 2.3); }},
        {"Disc Echo Removal...",
         {},
         [](AudioFile& j, double* x, double*) { return DiscEchoRemoval(j, x); },
         referenceDiscEcho},
        {"DAROZ-AD Response Correction...",
         {"<Info>  DAROZ-AD Response Correction"},
         [](AudioFile& j, double* x, double*) { return DarozAdResponseCorrection(j, x); },
         referenceDaroz},
        {"LP Distortion Cancellation...",
         {"<Info>  LP Distortion Cancellation", "<Info> highClamp = 8388608.000000", "<Info> Td = 0.390000",
          "<Info> factor =    0.0975000000"},
         [](AudioFile& j, double* x, double*) { return LpDistortionCancellation(j, x); },
         [](Signal& x, double) { referenceLpDistortion(x, 15.0); }},
        {"Needle-Scratch Removal...",
         {"<Info>  Needle-Scratch Removal"},
         [](AudioFile& j, double* x, double*) { return NeedleScratchRemoval(j, x); },
         [](Signal& x, double rate) { referenceZeroPhase(x, scratchLowPass(rate), 2, 1.0); }},
        {"Gradient Needle-Scratch Removal...",
         {"<Info>  Gradient Needle-Scratch Removal"},
         [](AudioFile& j, double* x, double*) { return GradientNeedleScratchRemoval(j, x); },
         [](Signal& x, double rate) { referenceZeroPhase(x, gradientLowPass(rate), 4, 0.8413951416451951); }},
        {"Exciter chain...",
         {"<Info>  Exciter chain"},
         [](AudioFile& j, double* x, double* temp) { return ExciterChain(j, x, temp); },
         referenceExciter},
    };
}

// Every stage on programme material at every stage rate, against the stated equations.
TEST(PhonographStages, MatchTheirEquationsOnProgrammeWithinOneLsb) {
    for (double rate : kRates) {
        const Signal source = programmeWithQuietPassages(rate);
        const uint64_t frames = source.size() / 2;
        for (const StageCase& c : stageCases()) {
            SCOPED_TRACE(std::string(c.state) + " at " + std::to_string(static_cast<int>(rate)));
            Job j(frames, rate);
            platform::ScopedMemoryLog log;
            Signal x = source;
            // The scratch buffer is filled with junk, so a stage that assumed a zeroed temporary
            // would fail the match.
            Signal temp(x.size(), 12345.0);  // whatever the chain left in it
            ASSERT_TRUE(c.run(j.job, x.data(), temp.data()));
            Signal expected = source;
            c.reference(expected, rate);
            EXPECT_LE(test::maxAbsDifference(x, expected), 1.0);
            // This stops a stage that does nothing from passing the 1 LSB check vacuously; every
            // stage must alter this programme somewhere.
            EXPECT_NE(x, source) << "the stage changed nothing";
            EXPECT_EQ(log.lines(), c.log);
            EXPECT_EQ(j.job.text(Column::state), c.state);
            EXPECT_EQ(j.job.error, 0);
        }
    }
}

TEST(PhonographStages, StopAtOnceWhenCancelled) {
    for (const StageCase& c : stageCases()) {
        SCOPED_TRACE(c.state);
        // Cancellation is requested before the call, so each stage must return false, leave the
        // samples bit for bit as given, and set kErrorCancelled.
        const Signal source = test::programme(44100, 44100.0, -20.0, 5);
        Job j(44100, 44100.0);
        j.job.requestCancel();
        Signal x = source, temp(x.size());
        EXPECT_FALSE(c.run(j.job, x.data(), temp.data()));
        EXPECT_EQ(x, source);
        EXPECT_EQ(j.job.error, kErrorCancelled);
    }
}

TEST(PhonographStages, WalkProgressToTheEnd) {
    // 12 s: the gain ranging reports once per chunk below 100 chunks.
    const Signal source = test::programme(12 * 44100, 44100.0, -20.0, 5);
    for (const StageCase& c : stageCases()) {
        SCOPED_TRACE(c.state);
        Job j(source.size() / 2, 44100.0);
        Signal x = source, temp(x.size());
        ASSERT_TRUE(c.run(j.job, x.data(), temp.data()));
        EXPECT_EQ(j.job.text(Column::progress), "100%");
    }
}

// Digital silence, a single LSB of noise, and loud music stopping dead: no stage may produce
// a NaN or an infinity, in the samples or in its log.
TEST(PhonographStages, SilenceAndNearSilenceStayFinite) {
    const uint64_t frames = 44100;
    // Covers three inputs: all zeros, an input filled by the loop below, and loud programme whose
    // second half of the interleaved buffer is zeroed so the music stops dead mid-file.
    Signal silence(2 * frames, 0.0), lsb(2 * frames), stop = test::programme(frames, 44100.0, -3.0, 9);
    test::Lcg random(4);
    for (double& v : lsb) v = random.uniform() < 0.0 ? -1.0 : random.uniform() < 0.0 ? 0.0 : 1.0;
    for (uint64_t i = frames; i < 2 * frames; ++i) stop[i] = 0.0;
    for (const Signal* source : {&silence, &lsb, &stop}) {
        // The ratios 0, infinity and NaN are run through every stage to check that none of them
        // leaks a non-finite value into the samples or the log.
        for (double ratio : {0.0, double(INFINITY), double(NAN), 1.0}) {
            for (const StageCase& c : stageCases()) {
                SCOPED_TRACE(c.state);
                Job j(frames, 44100.0);
                j.job.rmsRatio = ratio;
                platform::ScopedMemoryLog log;
                Signal x = *source, temp(x.size());
                ASSERT_TRUE(c.run(j.job, x.data(), temp.data()));
                EXPECT_TRUE(test::allFinite(x));
                for (const std::string& line : log.lines()) {
                    // The search is case-sensitive, so the "<Info>" tag does not match "inf"; only
                    // printf's lowercase nan and inf renderings do.
                    EXPECT_EQ(line.find("nan"), std::string::npos) << line;
                    EXPECT_EQ(line.find("inf"), std::string::npos) << line;
                }
            }
        }
    }
}

// ---- Gain ranging --------------------------------------------------------------------------

TEST(GainRanging, LowersQuietChunksOnly) {
    constexpr double kThreshold = kFullScale24 * 0.0005623413251903491;  // −65 dBFS
    struct Case {
        const char* name;
        uint64_t frames;                   // 4410 frames per chunk at 44.1 kHz
        std::vector<uint64_t> loudFrames;  // frames given a sample above the threshold
        double quietLevel;                 // every other sample
        std::vector<int> loweredChunks;
    };
    // Chunks are 4410 frames. For 4410·3 + 2000 frames, the 2000-frame tail is chunk 3 and is
    // lowered too. A loud frame at 4409 protects chunk 0 only, and a loud frame at 4410·2 + 99
    // protects the 100-frame tail alone.
    const Case cases[] = {
        {"digital silence, partial last chunk", 4410 * 3 + 2000, {}, 0.0, {0, 1, 2, 3}},
        {"quiet at the threshold itself", 4410 * 2, {}, kThreshold, {0, 1}},
        {"one loud sample protects its chunk", 4410 * 4, {4410 * 2 + 17}, 300.0, {0, 1, 3}},
        {"a loud sample at a chunk's last frame", 4410 * 3, {4410 - 1}, -300.0, {1, 2}},
        {"the partial last chunk is tested on its own frames",
         4410 * 2 + 100,
         {4410 * 2 + 99},
         300.0,
         {0, 1}},
        {"a partial last chunk lowered alone", 4410 * 2 + 100, {4410 + 5}, 300.0, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal x(2 * c.frames, c.quietLevel);
        // Only the right channel gets the loud sample, just 0.1 % over the threshold; one sample
        // in either channel must protect the whole chunk.
        for (uint64_t f : c.loudFrames) x[2 * f + 1] = kThreshold * 1.001;
        Job j(c.frames, 44100.0);
        platform::ScopedMemoryLog log;
        Signal out = x;
        ASSERT_TRUE(GainRanging(j.job, out.data()));
        for (uint64_t i = 0; i < out.size(); ++i) {
            // The sample index is divided by 2 for the frame, then by 4410 for the chunk.
            const int chunk = static_cast<int>(i / 2 / 4410);
            const bool lowered = std::count(c.loweredChunks.begin(), c.loweredChunks.end(), chunk) > 0;
            // Exact equality: lowering must be a plain multiply by 0.1 with no smoothing at chunk
            // edges.
            ASSERT_EQ(out[i], lowered ? x[i] * 0.1 : x[i]) << "sample " << i;
        }
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{platform::format(
                      "<Info>  Gain Ranging applied to %zu x 100mS chunks", c.loweredChunks.size())});
    }
}

// ---- Cartridge channel balance ----------------------------------------------------------------

// The measured ratio is one of powers (sums of squares): the stage must leave both channels
// at the same RMS, not swap their levels.
TEST(CartridgeChannelBalance, BringsBothChannelsToTheSameRms) {
    const uint64_t frames = 44100;
    const Signal base = test::programme(frames, 44100.0, -20.0, 11);
    struct Case {
        const char* name;
        double leftGain, rightGain;  // applied to the programme before measuring
    };
    const Case cases[] = {
        {"balanced", 1.0, 1.0}, {"left twice the right", 2.0, 1.0}, {"right louder", 0.5, 1.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal x = base;
        double sl = 0.0, sr = 0.0;
        // Rescaling the right channel by this ratio gives the base equal RMS in both channels, so
        // the case gains alone set the imbalance.
        const double evenOut = test::channelRms(base, 0) / test::channelRms(base, 1);
        for (uint64_t n = 0; n < frames; ++n) {
            x[2 * n] *= c.leftGain;
            x[2 * n + 1] *= c.rightGain * evenOut;
            sl += x[2 * n] * x[2 * n];
            sr += x[2 * n + 1] * x[2 * n + 1];
        }
        Job j(frames, 44100.0);
        // The measured ratio is left power over right power. The balanced case uses exactly 1
        // rather than sl/sr, whose rounding could miss 1, so that the exact pass-through check
        // below holds.
        j.job.rmsRatio = c.leftGain == 1.0 && c.rightGain == 1.0 ? 1.0 : sl / sr;
        Signal out = x;
        ASSERT_TRUE(CartridgeChannelBalance(j.job, out.data()));
        const double left = test::channelRms(out, 0), right = test::channelRms(out, 1);
        EXPECT_NEAR(20.0 * std::log10(left / right), 0.0, 1e-9);
        // The product of the channel levels is kept.
        EXPECT_NEAR(left * right, test::channelRms(x, 0) * test::channelRms(x, 1), 1e-9 * left * right);
        if (c.leftGain == 1.0 && c.rightGain == 1.0) {
            EXPECT_EQ(out, x) << "ratio 1 changes nothing";
        }
    }
    // Left twice the right: p = 4, each channel moves 3 dB.
    Signal x(2 * 4, 0.0);
    for (int n = 0; n < 4; ++n) x[2 * n] = 2000.0 * (n + 1), x[2 * n + 1] = 1000.0 * (n + 1);
    Job j(4, 44100.0);
    j.job.rmsRatio = 4.0;
    ASSERT_TRUE(CartridgeChannelBalance(j.job, x.data()));
    for (int n = 0; n < 4; ++n) {
        EXPECT_DOUBLE_EQ(x[2 * n], 1000.0 * std::sqrt(2.0) * (n + 1));
        EXPECT_DOUBLE_EQ(x[2 * n + 1], 1000.0 * std::sqrt(2.0) * (n + 1));
    }
}

// ---- Disc echo removal --------------------------------------------------------------------

TEST(DiscEchoRemoval, LowersQuietSignalsAndBarelyTouchesLoudOnes) {
    constexpr double kThreshold = kFullScale24 * 0.001;
    struct Case {
        double dbfs;
        double rate;
    };
    for (const Case& c :
         {Case{-80.0, 44100.0}, Case{-80.0, 96000.0}, Case{-20.0, 44100.0}, Case{-20.0, 96000.0}}) {
        SCOPED_TRACE(std::to_string(c.dbfs) + " dBFS at " + std::to_string(c.rate));
        const uint64_t frames = static_cast<uint64_t>(c.rate / 2);
        Signal x(2 * frames);
        const double peak = kFullScale24 * std::pow(10.0, c.dbfs / 20.0);
        for (uint64_t n = 0; n < frames; ++n) {
            x[2 * n] = peak * std::sin(2.0 * std::numbers::pi * 1000.0 * n / c.rate);
            x[2 * n + 1] = peak * std::sin(2.0 * std::numbers::pi * 317.0 * n / c.rate + 1.0);
        }
        Job j(frames, c.rate);
        Signal out = x;
        ASSERT_TRUE(DiscEchoRemoval(j.job, out.data()));
        for (size_t i = 0; i < x.size(); ++i) {
            if (c.dbfs < -60.0) {
                ASSERT_NEAR(out[i], 0.3 * x[i], 1e-9) << i;
            } else {
                ASSERT_LE(std::abs(out[i]), std::abs(x[i])) << i;
                ASSERT_LE(std::abs(x[i] - out[i]), 0.7 * kThreshold * (1.0 + 1e-12)) << i;
            }
        }
    }
}

// ---- DAROZ-AD ----------------------------------------------------------------------------

// A 1.5 dB shelf below 1 kHz: −1.5 dB at low frequencies, nothing at high ones; at a rate
// without coefficients, no change at all.
TEST(DarozAdResponseCorrection, CutsOneAndAHalfDecibelsBelowOneKilohertz) {
    struct Case {
        double rate, hz, expectedDb, toleranceDb;
    };
    // 20·log10(0.84) ≈ −1.51 dB, the shelf's low-frequency gain from the 1 − 0.16 weighting.
    const double shelfDb = 20.0 * std::log10(0.84);
    std::vector<Case> cases;
    for (double rate : kRates) {
        cases.push_back({rate, 40.0, shelfDb, 0.02});
        cases.push_back({rate, 16000.0, 0.0, 0.05});
    }
    // 22050 Hz has no coefficients; a tolerance of zero marks the case that must come back bit for
    // bit.
    cases.push_back({22050.0, 40.0, 0.0, 0.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.rate));
        const uint64_t frames = static_cast<uint64_t>(c.rate);
        Signal x(2 * frames);
        for (uint64_t n = 0; n < frames; ++n) {
            x[2 * n] = x[2 * n + 1] = 1e6 * std::sin(2.0 * std::numbers::pi * c.hz * n / c.rate);
        }
        Job j(frames, c.rate);
        Signal out = x;
        ASSERT_TRUE(DarozAdResponseCorrection(j.job, out.data()));
        if (c.toleranceDb == 0.0) {
            EXPECT_EQ(out, x);
            continue;
        }
        // Level over the second half, after the section has settled.
        double in = 0.0, o = 0.0;
        // Indices frames to 2·frames are the second half of the interleaved frames, after the
        // section has settled. Summed energies give the level change in dB.
        for (uint64_t i = frames; i < 2 * frames; ++i) in += x[i] * x[i], o += out[i] * out[i];
        EXPECT_NEAR(10.0 * std::log10(o / in), c.expectedDb, c.toleranceDb);
    }
}

// ---- LP distortion cancellation -------------------------------------------------------------

TEST(LpDistortionCancellation, CorrectsAsTheStylusRadiusSays) {
    const Signal programme = test::programme(4410, 44100.0, -10.0, 13);
    Signal mono = programme;
    for (size_t n = 0; n < mono.size() / 2; ++n) mono[2 * n + 1] = mono[2 * n];
    struct Case {
        const char* name;
        const Signal* source;
        double radius;
    };
    // Radius 2 µm must change nothing. The mono cases make L + R as large as it gets, the largest
    // correction for a given level.
    for (const Case& c : {Case{"2 um, stereo", &programme, 2.0}, Case{"2 um, mono", &mono, 2.0},
                          Case{"18 um, mono", &mono, 18.0}, Case{"7 um, stereo", &programme, 7.0}}) {
        SCOPED_TRACE(c.name);
        Job j(programme.size() / 2, 44100.0);
        j.job.lpDistortionStylusRadius = c.radius;
        Signal out = *c.source;
        ASSERT_TRUE(LpDistortionCancellation(j.job, out.data()));
        if (c.radius == 2.0) {
            EXPECT_EQ(out, *c.source);
            continue;
        }
        const double factor = 0.25 * (c.radius - 2.0) * 0.03;
        for (size_t n = 0; n < out.size() / 2; ++n) {
            const double l = (*c.source)[2 * n], r = (*c.source)[2 * n + 1];
            const double d = (l + r) * (l + r) * factor / kFullScale24;
            ASSERT_NEAR(out[2 * n] - l, d, 1e-6);
            ASSERT_NEAR(r - out[2 * n + 1], d, 1e-6);  // the same correction, added to L, taken from R
        }
    }
}

// ---- Needle-scratch filters ----------------------------------------------------------------

// The zero-phase response: an impulse comes out symmetric about itself, and its spectrum is
// the sections' magnitude raised to the number of sections run over it (both directions).
TEST(NeedleScratch, BothVariantsAreZeroPhaseLowPasses) {
    struct Variant {
        const char* name;
        std::function<bool(AudioFile&, double*)> run;
        std::function<Biquad(double)> section;
        int sectionsEachWay;
        double gainEachWay;
    };
    const Variant variants[] = {
        {"plain", NeedleScratchRemoval, scratchLowPass, 2, 1.0},
        {"gradient", GradientNeedleScratchRemoval, gradientLowPass, 4, 0.8413951416451951},
    };
    for (const Variant& v : variants) {
        for (double rate : kRates) {
            SCOPED_TRACE(std::string(v.name) + " at " + std::to_string(rate));
            constexpr uint64_t kFrames = 8192, kAt = 4096;
            Signal x(2 * kFrames, 0.0);
            // The two channels get opposite impulses, so each must be filtered alone by the same
            // filter; the right must come out as the negated left.
            x[2 * kAt] = 1e6;
            x[2 * kAt + 1] = -1e6;
            Job j(kFrames, rate);
            ASSERT_TRUE(v.run(j.job, x.data()));
            for (uint64_t d = 1; d < 1000; ++d) {
                // Zero phase: over 1000 frames each side, the response at +d must equal the
                // response at −d.
                ASSERT_NEAR(x[2 * (kAt + d)], x[2 * (kAt - d)], 1e-6) << d;
                ASSERT_NEAR(x[2 * (kAt + d) + 1], -x[2 * (kAt - d)], 1e-6) << d;
            }
            const Biquad k = v.section(rate);
            for (double hz : {0.0, 1000.0, 5000.0, 8000.0, 10000.0, 15000.0}) {
                std::complex<double> h = 0.0;
                for (uint64_t n = 0; n < kFrames; ++n) {
                    // DFT of the left output, centred on the impulse. For a zero-phase filter the
                    // imaginary part vanishes, and the real part equals gain² times the section
                    // magnitude raised to twice its section count.
                    h += x[2 * n] / 1e6 *
                         std::polar(1.0, -2.0 * std::numbers::pi * hz * (double(n) - kAt) / rate);
                }
                const double expected =
                    v.gainEachWay * v.gainEachWay *
                    std::pow(std::abs(test::responseAt(k, hz, rate)), 2 * v.sectionsEachWay);
                EXPECT_NEAR(std::abs(h.imag()), 0.0, 1e-9) << hz << " Hz";
                EXPECT_NEAR(20.0 * std::log10(h.real()), 20.0 * std::log10(expected), 0.01) << hz << " Hz";
            }
        }
    }
}

// The exciter only adds what lies above its corners: a low tone gets next to nothing, and on
// programme the added signal's energy sits above 4.2 kHz.
TEST(ExciterChain, AddsOnlyAboveItsCorners) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const uint64_t frames = static_cast<uint64_t>(rate / 2);
        Signal tone(2 * frames);
        for (uint64_t n = 0; n < frames; ++n) {
            tone[2 * n] = tone[2 * n + 1] = 4e6 * std::sin(2.0 * std::numbers::pi * 300.0 * n / rate);
        }
        const Signal programme = test::programme(frames, rate, -20.0, 17);
        for (const Signal* source : {static_cast<const Signal*>(&tone), &programme}) {
            Job j(frames, rate);
            Signal out = *source, temp(out.size());
            ASSERT_TRUE(ExciterChain(j.job, out.data(), temp.data()));
            Signal added(out.size());
            for (size_t i = 0; i < out.size(); ++i) added[i] = out[i] - (*source)[i];
            // The added signal below 1 kHz (a zero-phase eighth-order low-pass) against all of it.
            Signal low = added;
            for (int pass = 0; pass < 2; ++pass) {
                test::biquadBoth(low, test::butterworthLowPass(1000.0, rate, 0.7071), false);
                test::biquadBoth(low, test::butterworthLowPass(1000.0, rate, 0.7071), true);
            }
            double energyLow = 0.0, energyAdded = 0.0, energySource = 0.0;
            for (size_t i = 0; i < out.size(); ++i) {
                energyLow += low[i] * low[i];
                energyAdded += added[i] * added[i];
                energySource += (*source)[i] * (*source)[i];
            }
            if (source == &tone) {
                // A 300 Hz tone lies far below both high-pass corners, so under −50 dB of its
                // energy may be added.
                EXPECT_LT(10.0 * std::log10(energyAdded / energySource), -50.0);
            } else {
                EXPECT_GT(10.0 * std::log10(energyAdded / energySource), -40.0)
                    << "the exciter adds something";
                // On programme, the part of the added signal below 1 kHz must sit 30 dB under the
                // whole added signal.
                EXPECT_LT(10.0 * std::log10(energyLow / energyAdded), -30.0);
            }
        }
    }
}

// ---- Coefficients ----------------------------------------------------------------------

// The needle-scratch and exciter sections are given at 44.1 kHz only; the other rates are
// designed from the corners with Q 0.707 and the prewarped bilinear transform. The rule must
// reproduce the given values, and the designed rows must have their corners where stated.
TEST(PhonographChainCoefficients, TheDesignRuleReproducesTheGivenValues) {
    struct Case {
        const char* name;
        double cornerHz;
        bool highPass;
        // table maps a stage rate to the shipped section; corner gives the frequency that row was
        // designed at.
        std::function<dsp::Section(dsp::StageRate)> table;
        std::function<double(dsp::StageRate)> corner;
    };
    const Case cases[] = {
        {"needle-scratch low-pass", 10000.0, false, chain::scratchLowPass,
         [](dsp::StageRate) { return 10000.0; }},
        {"gradient low-pass", 8400.0, false, chain::gradientLowPass, chain::gradientCornerHz},
        {"exciter forward high-pass", 2450.0, true, chain::exciterForwardHighPass,
         [](dsp::StageRate) { return 2450.0; }},
        {"exciter backward high-pass", 4200.0, true, chain::exciterBackwardHighPass,
         [](dsp::StageRate) { return 4200.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const dsp::Section given = c.table(dsp::StageRate::r44100);
        // Designing at the 44.1 kHz corner must reproduce the shipped row to 1e-9, coefficient by
        // coefficient.
        const dsp::Section designed = c.highPass ? dsp::butterworthHighPass2Hz(c.cornerHz, 44100.0, 0.707)
                                                 : dsp::butterworthLowPass2Hz(c.cornerHz, 44100.0, 0.707);
        EXPECT_NEAR(designed.b0, given.b0, 1e-9);
        EXPECT_NEAR(designed.b1, given.b1, 1e-9);
        EXPECT_NEAR(designed.b2, given.b2, 1e-9);
        EXPECT_NEAR(designed.c1, given.c1, 1e-9);
        EXPECT_NEAR(designed.c2, given.c2, 1e-9);
        for (dsp::StageRate r : {dsp::StageRate::r44100, dsp::StageRate::r48000, dsp::StageRate::r88200,
                                 dsp::StageRate::r96000}) {
            const dsp::Section s = c.table(r);
            const double rate = dsp::stageRateHz(r);
            // A Q of 0.707 puts the corner 3.01 dB down; unity in the pass band.
            EXPECT_NEAR(dsp::magnitudeDb(dsp::response(s, c.corner(r), rate)), 20.0 * std::log10(0.707),
                        1e-9);
            // The pass band is checked at DC for the low-passes and at the Nyquist frequency for
            // the high-passes; both must be exactly unity.
            EXPECT_NEAR(dsp::magnitudeDb(dsp::response(s, c.highPass ? rate / 2 : 0.0, rate)), 0.0, 1e-9);
        }
    }
    // Pins the 88.2 kHz gradient corner to the 8900 Hz that the reference gradientLowPass above
    // also uses.
    EXPECT_EQ(chain::gradientCornerHz(dsp::StageRate::r88200), 8900.0);
}

}  // namespace
}  // namespace quiramo
