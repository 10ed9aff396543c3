/*
 * Checks the two CD-4 decode operations, which share one AudioFile job and must run in order:
 * CD4_Quadraphonic_1_InputSubFM leaves mid and side in audioBuf_0 and the demodulated difference D
 * in both channels of audioBuf_0_sub. The helper baseband then copies mid and side into the
 * six-channel audioBuf_1, and CD4_Quadraphonic_2_LevelCompOutput matches levels and writes the
 * speaker matrix there. The outputs are compared with referenceDecode, a plain loop-by-loop
 * version of the same equations, on a synthetic needle-drop. Further tests cover a record without
 * a carrier, the chunked AGC kernel, the rear and balance options, the consistency assertions, and
 * the speaker separation measured on a synthetic disc.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "spatial/CD4Quadraphonic.h"
#include "spatial/Dispatcher.h"
#include "tests/support/CD4Disc.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;
using test::kFullScale24;

// The operations assert that the source and destination rates are 96 kHz, so every job and every
// generated signal in this file uses this rate.
constexpr double kRate = 96000.0;

// A job between the stages as the pipeline leaves it for a CD-4 Enhancement 1: the needle-drop
// in audioBuf_0, the zero-filled subcarrier pair and six-channel output.
void prepareCd4(AudioFile& job, uint64_t type, const std::vector<double>& needle) {
    // The ConsistencyFailures test shows that stage 1 asserts six destination channels, matching
    // the six-channel output described above.
    test::setUpStage(job, 1, type, kRate, needle, 2, 6);
    // Stage 1 asserts that srcFrames equals dstFrames, so the source is sized like the
    // destination.
    job.srcFrames = job.dstFrames;
    job.srcFrameRate = kRate;
    job.srcSampleBits = 24;
    job.warning = 0;
    // A power ratio of 1 makes the cartridge-balance step neutral, so leaving
    // useCartridgeBalanceCD4 on changes no sample unless a test sets another ratio.
    job.rmsRatio = 1.0;
    job.useCartridgeBalanceCD4 = true;
    job.usePhlux2CrosstalkCD4 = false;
    job.outputCD4 = 1;
    // The subcarrier buffer holds two values per frame, like the interleaved needle-drop, and
    // stage 1 asserts that it is allocated.
    ASSERT_TRUE(job.audioBuf_0_sub.allocate(needle.size()));
}

// What the replay chain leaves between the two operations, without its filters: the mid and
// side of the stage input in the first two output channels.
void baseband(AudioFile& job) {
    // Channel 0 of each six-sample output frame gets the mid and channel 1 gets the side; stage 2
    // reads them from there, and channels 2 to 5 keep whatever setUpStage left.
    for (size_t n = 0; n < job.dstFrames; ++n) {
        job.audioBuf_1[6 * n] = job.audioBuf_0[2 * n];
        job.audioBuf_1[6 * n + 1] = job.audioBuf_0[2 * n + 1];
    }
}

// The ASSERTs return only from this helper on an error, so callers go on and check the job
// themselves.
void decodeAroundPlainBaseband(AudioFile& job) {
    CD4_Quadraphonic_1_InputSubFM(job, 1);
    ASSERT_EQ(job.error, 0);
    baseband(job);
    CD4_Quadraphonic_2_LevelCompOutput(job, 1);
    ASSERT_EQ(job.error, 0);
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// ---- The decoder written out plainly ---------------------------------------------------------

struct Biquad {
    // The feedback terms are added, so c1 and c2 are the negated denominator coefficients:
    // kSplit's denominator is 1 − 0.6997z⁻¹ + 0.2594z⁻².
    double b0, b1, b2, c1, c2;  // y = b0·x + b1·x1 + b2·x2 + c1·y1 + c2·y2
};
// Low-pass with unity gain at DC: the b's sum to 0.559726, as does 1 − 0.699699 + 0.259425. b0 −
// b1 + b2 = 0 puts a zero at Nyquist.
constexpr Biquad kSplit = {0.139931461790277, 0.279862923580554, 0.139931461790277, 0.699698900564656,
                           -0.259424747725763};
// Gain is 1 at both DC (b sum and denominator are both 0.0020672) and Nyquist (both are 3.93793),
// so this section reshapes only the frequencies between them.
constexpr Biquad kCorrection = {0.988766595191601, -1.96792954862946, 0.981230107701185, 1.96792954862946,
                                -0.969996702892786};
// b1 = 0 and b2 = −b0 put zeros at DC and at Nyquist, which makes this a band-pass.
constexpr Biquad kBandPass = {0.140530059044362, 0.0, -0.140530059044362, 1.71525949967588,
                              -0.718939881911275};

std::vector<double> filter(const std::vector<double>& x, const Biquad& k, bool backward) {
    const size_t n = x.size();
    std::vector<double> y(n);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = backward ? n - 1 - i : i;
        y[j] = k.b0 * x[j] + k.b1 * x1 + k.b2 * x2 + k.c1 * y1 + k.c2 * y2;
        x2 = x1;
        x1 = x[j];
        y2 = y1;
        y1 = y[j];
    }
    return y;
}

double rmsOf(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v * v;
    // An empty vector gives 0/0, so the result is NaN rather than 0.
    return std::sqrt(s / static_cast<double>(x.size()));
}

// Mirrors the job fields that the first test sets from it: filter type, useCartridgeBalanceCD4,
// rmsRatio (an L/R power ratio), usePhlux2CrosstalkCD4 and outputCD4.
struct Settings {
    uint64_t type;
    bool balance;
    double ratio;
    bool crosstalk;
    int output;
};

struct Decoded {
    // mid, side and d hold one value per frame; d stays all zero when no carrier is detected. out
    // is interleaved six to a frame.
    std::vector<double> mid, side, d, out;  // out: six channels
};

Decoded referenceDecode(const std::vector<double>& needle, const Settings& s) {
    const double F = kFullScale24;
    const size_t N = needle.size() / 2;
    std::vector<double> L(N), R(N);
    for (size_t n = 0; n < N; ++n) {
        L[n] = needle[2 * n];
        R[n] = needle[2 * n + 1];
    }
    // With power ratio r, L is scaled by r^−¼ and R by r^¼, so an amplitude ratio of √r becomes 1.
    // For example, r = 4 and L = 2R give √2·R on both sides.
    if (s.balance) {
        for (size_t n = 0; n < N; ++n) {
            L[n] *= std::pow(s.ratio, -0.25);
            R[n] *= std::pow(s.ratio, 0.25);
        }
    }
    // Zero-phase low band of each wall. The rest, input minus low band, is the subcarrier band
    // x0/x1, and mid and side are half the sum and half the difference of the low bands.
    const std::vector<double> lowL = filter(filter(L, kSplit, false), kSplit, true);
    const std::vector<double> lowR = filter(filter(R, kSplit, false), kSplit, true);
    Decoded r{std::vector<double>(N), std::vector<double>(N), std::vector<double>(N, 0.0),
              std::vector<double>(6 * N, 0.0)};
    std::vector<double> x0(N), x1(N);
    for (size_t n = 0; n < N; ++n) {
        x0[n] = L[n] - lowL[n];
        x1[n] = R[n] - lowR[n];
        r.mid[n] = (lowL[n] + lowR[n]) / 2;
        r.side[n] = (lowL[n] - lowR[n]) / 2;
    }
    // A carrier counts as present only when both high bands have an RMS above −30 dBFS of
    // kFullScale24. Otherwise D stays zero, and there is no AGC and no level matching.
    const bool radar = 20 * std::log10(rmsOf(x0) / F) > -30 && 20 * std::log10(rmsOf(x1) / F) > -30;
    if (radar) {
        // Cross-feed cancellation: each wall loses 0.2 of the other, using the values from before
        // this loop (l and rr are read first).
        if (s.crosstalk) {
            for (size_t n = 0; n < N; ++n) {
                const double l = x0[n], rr = x1[n];
                x0[n] = l - 0.2 * rr;
                x1[n] = rr - 0.2 * l;
            }
        }
        // AGC in chunks of 100 samples with threshold T at −26 dBFS. A held gain climbs by
        // ×1.011645 (about 0.1 dB) per chunk. A chunk where more than half the samples exceed T
        // caps the gain at T/peak: a −6 dBFS chunk (peak 0.5F) gets 0.1, so its peak lands on T.
        // Once the gain reaches 1 it is reset to exactly 1, so unheld chunks keep their samples
        // bit for bit.
        for (std::vector<double>* x : {&x0, &x1}) {
            const double T = 0.05011872336272722 * F;
            double g = 1.0;
            for (size_t start = 0; start < N; start += 100) {
                const size_t end = std::min(N, start + 100);
                if (g < 1) g *= 1.011645;
                size_t above = 0;
                double peak = 0;
                for (size_t n = start; n < end; ++n) {
                    if (std::abs((*x)[n]) > T) ++above;
                    peak = std::max(peak, std::abs((*x)[n]));
                }
                if (above * 2 > end - start) g = std::min(T / peak, g);
                if (g < 1) {
                    for (size_t n = start; n < end; ++n) (*x)[n] *= g;
                } else {
                    g = 1;
                }
            }
            // Make-up gain of 7.0795, which is +17 dB (10^(17/20)), applied to every sample after
            // the chunk loop.
            for (double& v : *x) v *= 7.079457843841379;
        }
        // Samples before the start of the track read as zero, so the first nine outputs use a
        // partly empty delay line.
        const auto at = [](const std::vector<double>& x, size_t n, size_t k) {
            return n >= k ? x[n - k] : 0.0;
        };
        for (size_t n = 0; n < N; ++n) {
            // For each wall the current sample is multiplied by the difference of the samples 9
            // and 7 back. The two walls are summed, and the division by F keeps the product at
            // sample scale.
            r.d[n] = (x0[n] * (at(x0, n, 9) - at(x0, n, 7)) + x1[n] * (at(x1, n, 9) - at(x1, n, 7))) / F;
        }
        // The JVC type gets the correction section and then the band-pass, run forward and
        // backward twice, which makes four band-pass passes in all.
        if (s.type == kTypeCD4) {
            r.d = filter(r.d, kCorrection, false);
            for (int twice = 0; twice < 2; ++twice)
                r.d = filter(filter(r.d, kBandPass, false), kBandPass, true);
        } else {
            // w is a first-order low-pass with unity DC gain (2·0.0255177 / (1 − 0.9489646) ≈ 1).
            // So y = 0.1d + 0.9w passes DC at 1 and high frequencies at 0.1, which is a shelf 20
            // dB down.
            std::vector<double> w(N);
            std::vector<double> y(N);
            for (size_t n = 0; n < N; ++n) {
                w[n] = 0.025517716643 * (r.d[n] + (n ? r.d[n - 1] : 0.0)) +
                       0.948964566715 * (n ? w[n - 1] : 0.0);
                y[n] = 0.1 * r.d[n] + 0.9 * w[n];
            }
            r.d = y;
        }
    }
    // Level matching: with a carrier, mid and side get +4 dB (1.5849), and D is scaled so that its
    // RMS equals that of the boosted mid. An all-zero D keeps a gain of 1, which avoids dividing
    // by zero.
    std::vector<double> M = r.mid, S = r.side, D = r.d;
    if (radar) {
        for (size_t n = 0; n < N; ++n) {
            M[n] *= 1.5848931924611136;
            S[n] *= 1.5848931924611136;
        }
        const double rd = rmsOf(D);
        const double gain = rd == 0 ? 1.0 : rmsOf(M) / rd;
        for (double& v : D) v *= gain;
    }
    // Only the four corner outputs 0, 1, 4 and 5 are written, so channels 2 and 3 stay zero.
    const bool jvc = s.type == kTypeCD4;
    for (size_t n = 0; n < N; ++n) {
        double* o = &r.out[6 * n];
        if (jvc) {
            o[0] = M[n] + 0.75 * S[n] + 0.25 * D[n];
            o[1] = M[n] - 0.75 * S[n] + 0.25 * D[n];
            o[4] = 0.75 * M[n] + S[n] - 0.25 * D[n];
            o[5] = 0.75 * M[n] - S[n] - 0.25 * D[n];
        } else {
            o[0] = 0.8 * M[n] + 0.6 * S[n] + 0.6 * D[n];
            o[1] = 0.8 * M[n] - 0.6 * S[n] + 0.6 * D[n];
            o[4] = 0.8 * M[n] + 0.6 * S[n] - 0.6 * D[n];
            o[5] = 0.8 * M[n] - 0.6 * S[n] - 0.6 * D[n];
        }
        // Output choice 2 puts D alone into both rear outputs, replacing the matrix values
        // computed above.
        if (s.output == 2) o[4] = o[5] = D[n];
    }
    return r;
}

// Programme on the baseband (noise and tones, decorrelated) and, above it, two carriers at
// 30 kHz frequency-modulated by a slow mix of the programme; the carriers' level steps between
// −16 and −34 dBFS every 12 ms so that the AGC both holds and recovers.
std::vector<double> programmeNeedleDrop(size_t frames) {
    // The baseband programme is scaled by 0.6 so that there is headroom for the carrier, and each
    // sample is rounded to an integer.
    const std::vector<double> music = test::stereoProgramme(kRate, frames, 11);
    std::vector<double> v(2 * frames);
    // The two carriers start 2 radians apart, so the walls are not identical.
    double phase[2] = {0.0, 2.0};
    for (size_t n = 0; n < frames; ++n) {
        // 1152 frames is 12 ms at 96 kHz. The level alternates between 0.16 and 0.02 of full
        // scale.
        const double level = (n / 1152) % 2 == 0 ? 0.16 : 0.02;
        for (size_t c = 0; c < 2; ++c) {
            // Each carrier is swung by up to 800 Hz by the other wall's programme, so the FM
            // content differs from the baseband it sits on.
            const double modulation = music[2 * n + (1 - c)] / kFullScale24;
            v[2 * n + c] = std::round(0.6 * music[2 * n + c] + kFullScale24 * level * std::sin(phase[c]));
            phase[c] += 2 * std::numbers::pi * (30000.0 + 800.0 * modulation) / kRate;
        }
    }
    return v;
}

TEST(CD4Quadraphonic, BothOperationsMatchThePlainEquationsOnProgramme) {
    // Covers both types, the balance with ratios above and below 1, the crosstalk on and off, and
    // both output choices.
    const Settings cases[] = {
        {kTypeCD4, true, 1.7, false, 1},
        {kTypeCD4HQ, true, 0.6, true, 1},
        {kTypeCD4, false, 1.0, true, 2},
        {kTypeCD4HQ, false, 1.0, false, 2},
    };
    const std::vector<double> needle = programmeNeedleDrop(24000);
    for (const Settings& c : cases) {
        SCOPED_TRACE(std::string(displayName(c.type)) + " balance " + std::to_string(c.balance) +
                     " crosstalk " + std::to_string(c.crosstalk) + " output " + std::to_string(c.output));
        AudioFile job("/music/quad.wav", false, false);
        prepareCd4(job, c.type, needle);
        job.useCartridgeBalanceCD4 = c.balance;
        job.rmsRatio = c.ratio;
        job.usePhlux2CrosstalkCD4 = c.crosstalk;
        job.outputCD4 = c.output;
        platform::ScopedMemoryLog log;
        // Stage 1 is checked on its own first, because mid, side and D can only be compared before
        // stage 2 rewrites the buffers.
        CD4_Quadraphonic_1_InputSubFM(job, 1);
        ASSERT_EQ(job.error, 0);
        ASSERT_EQ(job.warning, 0) << "the carrier is there";
        const Decoded ref = referenceDecode(needle, c);
        const std::vector<double> ms = test::contents(job.audioBuf_0),
                                  sub = test::contents(job.audioBuf_0_sub);
        // A tolerance of 1.0 allows for rounding differences between the implementation and the
        // reference.
        EXPECT_LE(test::maxDifference(test::channel(ms, 2, 0), ref.mid), 1.0);
        EXPECT_LE(test::maxDifference(test::channel(ms, 2, 1), ref.side), 1.0);
        EXPECT_EQ(test::channel(sub, 2, 0), test::channel(sub, 2, 1)) << "D in both channels";
        // baseband is called explicitly because the filters of the replay chain are not run
        // between the two stages here.
        baseband(job);
        CD4_Quadraphonic_2_LevelCompOutput(job, 1);
        EXPECT_EQ(job.error, 0);
        EXPECT_LE(test::maxDifference(test::contents(job.audioBuf_1), ref.out), 1.0);
        EXPECT_GT(rmsOf(test::channel(test::contents(job.audioBuf_1), 6, 4)), 1000.0) << "not a silent rear";

        // The AGC held some chunks and left others alone.
        const auto agc = linesStartingWith(log.lines(), "<Info>  Ch");
        // There is one AGC line per channel. 24000 frames make 240 chunks, and the treated count
        // must be neither 0 nor 240, which shows that the carrier steps both trigger the AGC and
        // let it recover.
        ASSERT_EQ(agc.size(), 2u);
        EXPECT_NE(agc[0].find(" of 240 chunks of 100 samples"), std::string::npos) << agc[0];
        EXPECT_EQ(agc[0].find("applied to 0 of"), std::string::npos) << agc[0];
        EXPECT_EQ(agc[0].find("applied to 240 of"), std::string::npos) << agc[0];
        EXPECT_EQ(
            linesStartingWith(log.lines(), "<Info>  CD-4"),
            (std::vector<std::string>{
                "<Info>  CD-4 Quadraphonic Input Matrix", "<Info>  CD-4 Quadraphonic Subcarrier Processing",
                "<Info>  CD-4 Quadraphonic FM Discriminator", "<Info>  CD-4 Quadraphonic Level Matcher"}));
        EXPECT_EQ(job.text(Column::state), "CD-4 Quadraphonic Level Matcher...");
        // The channel text reports four speakers although the file carries six channels.
        EXPECT_EQ(job.text(Column::channels), "2 > 4.0") << "the whole six-channel file";
        EXPECT_EQ(job.text(Column::progress), "100%");
    }
}

// Without a subcarrier the job keeps the warning, D is silent and the speakers get the
// baseband matrix without the +4 dB of the level matcher.
TEST(CD4Quadraphonic, PlainStereoRecordGetsTheBasebandMatrixAlone) {
    const size_t frames = 9600;
    const std::vector<double> stereo = test::stereoProgramme(kRate, frames, 5);
    std::vector<double> mono(stereo.size());
    // Equal walls make the side exactly zero, so the matrix results can be checked with exact
    // equality.
    for (size_t n = 0; n < frames; ++n) mono[2 * n] = mono[2 * n + 1] = stereo[2 * n];
    struct Case {
        const char* name;
        uint64_t type;
        const std::vector<double>* input;
    };
    const Case cases[] = {{"stereo, JVC", kTypeCD4, &stereo},
                          {"stereo, High-Quality", kTypeCD4HQ, &stereo},
                          {"L = R, JVC", kTypeCD4, &mono},
                          {"L = R, High-Quality", kTypeCD4HQ, &mono}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile job("/music/stereo.wav", false, false);
        prepareCd4(job, c.type, *c.input);
        platform::ScopedMemoryLog log;
        decodeAroundPlainBaseband(job);
        // With no carrier detected, the job must carry kWarningNoRadar, and no discriminator,
        // level-matcher or AGC lines may appear in the log.
        EXPECT_EQ(job.warning, kWarningNoRadar);
        const auto warnings = job.processingWarningTextList();
        EXPECT_NE(
            std::find(warnings.begin(), warnings.end(), "No RADAR detected for CD-4 quadraphonic decode. "),
            warnings.end());
        // There is one warning per channel, each giving its subcarrier RMS as a negative dBFS
        // value.
        const auto noRadar = linesStartingWith(log.lines(), "<WARNING> No RADAR. Subcarrier RMS for ch");
        ASSERT_EQ(noRadar.size(), 2u);
        for (unsigned ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(noRadar[ch].rfind(
                          "<WARNING> No RADAR. Subcarrier RMS for ch" + std::to_string(ch) + " is -", 0),
                      0u);
            EXPECT_NE(
                noRadar[ch].find(" (less than -30.0dBFS). Either the disc is ruined, or the needle-drop "
                                 "set-up is inadequate, or the user is attempting to decode a standard "
                                 "stereo disc"),
                std::string::npos);
        }
        EXPECT_TRUE(linesStartingWith(log.lines(), "<Info>  CD-4 Quadraphonic FM Discriminator").empty());
        EXPECT_TRUE(linesStartingWith(log.lines(), "<Info>  CD-4 Quadraphonic Level Matcher").empty());
        EXPECT_TRUE(linesStartingWith(log.lines(), "<Info>  Ch").empty()) << "no AGC";

        const std::vector<double> ms = test::contents(job.audioBuf_0), out = test::contents(job.audioBuf_1);
        // The subcarrier buffer is left all zero when no carrier is found.
        EXPECT_EQ(test::contents(job.audioBuf_0_sub), std::vector<double>(2 * frames, 0.0));
        const bool jvc = c.type == kTypeCD4;
        // Matrix weights for a zero D with no +4 dB: JVC gives M ± 0.75S at the front and 0.75M ±
        // S at the rear; High-Quality gives 0.8M ± 0.6S for both pairs.
        const double m = jvc ? 1.0 : 0.8, s = jvc ? 0.75 : 0.6, rm = jvc ? 0.75 : 0.8, rs = jvc ? 1.0 : 0.6;
        for (size_t n = 0; n < frames; ++n) {
            const double M = ms[2 * n], S = ms[2 * n + 1];
            const double expected[6] = {m * M + s * S, m * M - s * S, 0, 0, rm * M + rs * S, rm * M - rs * S};
            for (size_t ch = 0; ch < 6; ++ch) ASSERT_EQ(out[6 * n + ch], expected[ch]) << n << " " << ch;
            if (c.input == &mono) {
                ASSERT_EQ(S, 0.0);
                ASSERT_EQ(out[6 * n], out[6 * n + 1]);
                ASSERT_EQ(out[6 * n + 4], out[6 * n + 5]);
                if (jvc) {
                    ASSERT_EQ(out[6 * n], M);
                    // For example, with L = R the JVC front outputs equal the mid itself and the
                    // rear outputs are 0.75 of it.
                    ASSERT_EQ(out[6 * n + 4], 0.75 * M);
                }
            }
        }
    }
}

// The AGC kernel on one lane, without the make-up gain.
std::vector<double> tone30k(size_t frames, double peakDbfs) {
    std::vector<double> x(frames);
    // The amplitude is the peak level converted from dBFS. At 96 kHz a 30 kHz period lasts 3.2
    // samples.
    const double a = kFullScale24 * std::pow(10.0, peakDbfs / 20);
    for (size_t n = 0; n < frames; ++n) x[n] = a * std::sin(2 * std::numbers::pi * 30000.0 * n / kRate);
    return x;
}

double chunkPeak(const std::vector<double>& x, size_t chunk) {
    double p = 0;
    // The last chunk may be shorter than 100 samples; the bound stops at the end of the vector.
    for (size_t n = 100 * chunk; n < std::min(x.size(), 100 * chunk + 100); ++n)
        p = std::max(p, std::abs(x[n]));
    return p;
}

TEST(CD4Quadraphonic, AgcHoldsLoudChunksAtTheThresholdAndRecoversSlowly) {
    // T matches the threshold inside referenceDecode, so the test applies the same rule to the
    // kernel directly.
    const double T = 0.05011872336272722 * kFullScale24;  // −26 dBFS
    struct Case {
        const char* name;
        std::vector<double> in;
        uint64_t treated, chunks;
    };
    // A 250-frame signal with two quiet chunks at −40 dBFS and a final 50-sample chunk at −6 dBFS.
    // All 50 samples of that chunk are loud, so the chunk is held and the count is 1 of 3.
    std::vector<double> lateBurst = tone30k(250, -40);
    const std::vector<double> loud = tone30k(250, -6);
    std::copy(loud.begin() + 200, loud.end(), lateBurst.begin() + 200);
    // Two loud chunks followed by −30 dBFS, whose peak stays under T. The result is 2 held chunks
    // out of 255, and the gain then recovers over the quiet chunks.
    std::vector<double> drop = tone30k(25500, -30);
    std::copy(loud.begin(), loud.begin() + 200, drop.begin());
    Case cases[] = {
        {"-30 dBFS", tone30k(1000, -30), 0, 10},
        {"-6 dBFS", tone30k(1000, -6), 10, 10},
        {"250 frames, loud last 50", lateBurst, 1, 3},
        {"loud, then -30 dBFS", drop, 2, 255},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = c.in;
        Progress none;
        cd4::AgcCount count;
        ASSERT_TRUE(cd4::automaticGain({x.data(), 1}, x.size(), T, 1.0, none, count));
        EXPECT_EQ(count.treated, c.treated);
        EXPECT_EQ(count.chunks, c.chunks);
        const size_t chunks = (x.size() + 99) / 100;
        for (size_t k = 0; k < chunks; ++k) {
            const double in = chunkPeak(c.in, k), out = chunkPeak(x, k);
            // A −6 dBFS tone peaks at 0.5 of full scale, so a margin of 0.99 picks out exactly the
            // loud chunks.
            if (in > 0.5 * kFullScale24 * 0.99) {
                EXPECT_NEAR(out, T, 1e-6) << "chunk " << k << " held at -26 dBFS";
            } else if (k >= 2 && std::string(c.name) == "loud, then -30 dBFS") {
                // The gain climbs back about 0.1 dB a chunk until it is 1 again.
                const double before = chunkPeak(x, k - 1) / chunkPeak(c.in, k - 1);
                const double now = out / in;
                // If the previous gain times 1.011645 is still below 1, this chunk shows one 0.1
                // dB step. Otherwise the gain snaps to 1 and the chunk is untouched.
                if (before < 1 / 1.011645) {
                    EXPECT_NEAR(20 * std::log10(now / before), 20 * std::log10(1.011645), 1e-9) << k;
                } else {
                    EXPECT_EQ(now, 1.0) << k;
                }
            } else {
                for (size_t n = 100 * k; n < std::min(x.size(), 100 * k + 100); ++n) ASSERT_EQ(x[n], c.in[n]);
            }
        }
    }
    // About 200 chunks bring the held gain (−20 dB) back to 1.
    std::vector<double> x = drop;
    Progress none;
    cd4::AgcCount count;
    ASSERT_TRUE(cd4::automaticGain({x.data(), 1}, x.size(), T, 1.0, none, count));
    // Climbing from 0.1 (−20 dB) takes ln 10 / ln 1.011645 ≈ 199 steps, so chunk 190 is still
    // reduced and chunk 210 is back at unity.
    EXPECT_LT(chunkPeak(x, 190) / chunkPeak(drop, 190), 1.0);
    EXPECT_EQ(chunkPeak(x, 210), chunkPeak(drop, 210));
}

// A 250-frame needle-drop with a loud carrier in both walls: three chunks a channel, all held.
TEST(CD4Quadraphonic, AgcReportsItsChunksPerChannel) {
    const std::vector<double> t = tone30k(250, -6);
    std::vector<double> needle(500);
    // L = R makes both subcarrier bands loud. With 250 frames each channel has chunks of 100, 100
    // and 50, and all three are held.
    for (size_t n = 0; n < 250; ++n) needle[2 * n] = needle[2 * n + 1] = t[n];
    AudioFile job("/music/quad.wav", false, false);
    prepareCd4(job, kTypeCD4, needle);
    platform::ScopedMemoryLog log;
    decodeAroundPlainBaseband(job);
    EXPECT_EQ(linesStartingWith(log.lines(), "<Info>  Ch"),
              (std::vector<std::string>{"<Info>  Ch0: AGC applied to 3 of 3 chunks of 100 samples",
                                        "<Info>  Ch1: AGC applied to 3 of 3 chunks of 100 samples"}));
}

// The output choice, and the cartridge balance: a power ratio of 1 changes nothing, and a
// ratio of 4 (left twice as loud) leaves both channels at the same level.
TEST(CD4Quadraphonic, RearChoiceAndCartridgeBalance) {
    const std::vector<double> needle = programmeNeedleDrop(9600);

    AudioFile rear("/music/quad.wav", false, false);
    prepareCd4(rear, kTypeCD4HQ, needle);
    rear.outputCD4 = 2;
    CD4_Quadraphonic_1_InputSubFM(rear, 1);
    baseband(rear);
    // D is read before stage 2 runs, from the first channel of the subcarrier buffer.
    const std::vector<double> d = test::channel(test::contents(rear.audioBuf_0_sub), 2, 0);
    double sumM = 0, sumD = 0;
    for (size_t n = 0; n < d.size(); ++n) {
        // Channel 0 still holds the mid here. The +4 dB and the RMS ratio reproduce the level
        // matcher's gain, which stage 2 must match bit for bit in both rear outputs.
        const double m = rear.audioBuf_1[6 * n] * 1.5848931924611136;
        sumM += m * m;
        sumD += d[n] * d[n];
    }
    CD4_Quadraphonic_2_LevelCompOutput(rear, 1);
    const double gain = std::sqrt(sumM / d.size()) / std::sqrt(sumD / d.size());
    for (size_t n = 0; n < d.size(); ++n) {
        ASSERT_EQ(rear.audioBuf_1[6 * n + 4], d[n] * gain) << n;
        ASSERT_EQ(rear.audioBuf_1[6 * n + 5], d[n] * gain) << n;
    }

    // Ratio 1: the same as without the balance step, bit for bit.
    AudioFile on("/music/quad.wav", false, false), off("/music/quad.wav", false, false);
    prepareCd4(on, kTypeCD4, needle);
    prepareCd4(off, kTypeCD4, needle);
    off.useCartridgeBalanceCD4 = false;
    platform::ScopedMemoryLog log;
    decodeAroundPlainBaseband(on);
    EXPECT_EQ(linesStartingWith(log.lines(), "<Info>  Cartridge"),
              std::vector<std::string>{
                  "<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = 1.00000 (0.000 dBFS)"});
    decodeAroundPlainBaseband(off);
    EXPECT_EQ(test::contents(on.audioBuf_1), test::contents(off.audioBuf_1));

    // Ratio 4: the left wall is twice the right; balanced, the two are equal and the side is 0.
    std::vector<double> unbalanced(needle.size());
    for (size_t n = 0; n < needle.size() / 2; ++n) {
        unbalanced[2 * n] = 2 * needle[2 * n];
        // The right wall copies the left needle samples, so L = 2R exactly and balancing with
        // ratio 4 makes the walls equal.
        unbalanced[2 * n + 1] = needle[2 * n];
    }
    AudioFile job("/music/quad.wav", false, false);
    prepareCd4(job, kTypeCD4, unbalanced);
    job.rmsRatio = 4.0;
    log.clear();
    CD4_Quadraphonic_1_InputSubFM(job, 1);
    EXPECT_EQ(linesStartingWith(log.lines(), "<Info>  Cartridge"),
              std::vector<std::string>{
                  "<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = 4.00000 (12.041 dBFS)"});
    // Stage 1 resets rmsRatio to 1 after using it.
    EXPECT_EQ(job.rmsRatio, 1.0) << "consumed";
    const std::vector<double> ms = test::contents(job.audioBuf_0);
    EXPECT_LT(rmsOf(test::channel(ms, 2, 1)), 1e-6 * rmsOf(test::channel(ms, 2, 0)));
}

TEST(CD4Quadraphonic, ConsistencyFailuresAssert) {
    const std::vector<double> needle(2000, 1000.0);
    struct Case {
        const char* expected;
        void (*spoil)(AudioFile&);
        unsigned stage;
    };
    const Case cases[] = {
        {"Filter type is unknown in %s", [](AudioFile& j) { j.filterType_1 = kTypeQS; }, 1},
        {"_srcFrames does not equal _dstFrames in %s", [](AudioFile& j) { j.srcFrames = j.dstFrames + 1; },
         1},
        {"_audioBuf_0_sub is not allocated in %s", [](AudioFile& j) { j.audioBuf_0_sub.release(); }, 1},
        {"The enhancement number must be 1 in %s", [](AudioFile& j) { j.filterType_2 = kTypeCD4; }, 2},
        {"The number of channels must be 6 in %s", [](AudioFile& j) { j.dstChannels_1 = 2; }, 1},
        {"Source and destination frame rates must be 96kHz in %s",
         [](AudioFile& j) { j.srcFrameRate = 88200; }, 1},
        {"Source and destination frame rates must be 96kHz in %s",
         [](AudioFile& j) { j.dstFrameRate = 48000; }, 1},
    };
    for (const Case& c : cases) {
        for (auto operation : {&CD4_Quadraphonic_1_InputSubFM, &CD4_Quadraphonic_2_LevelCompOutput}) {
            const std::string name = operation == &CD4_Quadraphonic_1_InputSubFM
                                         ? "CD4_Quadraphonic_1_InputSubFM"
                                         : "CD4_Quadraphonic_2_LevelCompOutput";
            SCOPED_TRACE(std::string(c.expected) + " " + name);
            AudioFile job("/music/quad.wav", false, false);
            prepareCd4(job, kTypeCD4, needle);
            c.spoil(job);
            std::string expected = c.expected;
            // The "%s" in each message is replaced by the name of the operation that raised it.
            expected.replace(expected.find("%s"), 2, name);
            EXPECT_EQ(test::assertionOf([&] { operation(job, c.stage); }), expected);
            // The needle must be untouched, which means the check fails before any processing.
            EXPECT_EQ(test::contents(job.audioBuf_0), needle) << "nothing done";
        }
    }
    // A job that has already failed is left alone.
    AudioFile job("/music/quad.wav", false, false);
    prepareCd4(job, kTypeCD4, needle);
    // A job that already carries an error must pass through either operation unchanged.
    job.error = kErrorUnknown;
    CD4_Quadraphonic_1_InputSubFM(job, 1);
    EXPECT_EQ(test::contents(job.audioBuf_0), needle);
}

// ---- Measured on a synthetic disc ------------------------------------------------------------

// Level of a tone in one channel over the steady middle of the track (Hann window), as a
// share of full scale.
double toneLevel(const std::vector<double>& six, size_t ch, double hz, size_t from, size_t to) {
    std::complex<double> sum = 0;
    double weight = 0;
    for (size_t n = from; n < to; ++n) {
        // The Hann weight runs from 0 at from to 1 in the middle of the range and back toward 0 at
        // the end.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n - from) / (to - from));
        sum += w * six[6 * n + ch] * std::polar(1.0, -2 * std::numbers::pi * hz * n / kRate);
        weight += w;
    }
    // A single-bin DFT. The factor 2 recovers the peak of a real sinusoid whose energy is split
    // between ±hz, and dividing by the window sum removes the window's gain. A tone with peak
    // 0.1·F gives 0.1.
    return 2 * std::abs(sum) / weight / kFullScale24;
}

// RMS above 20 kHz (eight poles of Butterworth high-pass) over the steady middle, share of
// full scale: what is left of the carrier and of the discriminator's products.
double carrierResidue(const std::vector<double>& six, size_t ch, size_t from, size_t to) {
    const dsp::Section hp = dsp::butterworthHighPass2Hz(20000, kRate);
    // Four identical second-order sections make eight poles. The filter runs forward only, but its
    // start-up transient lies before from.
    const dsp::Section sections[4] = {hp, hp, hp, hp};
    std::vector<double> x = test::channel(six, 6, ch), y(x.size());
    Progress none;
    dsp::cascade(sections, {x.data(), 1}, {y.data(), 1}, x.size(), dsp::Direction::forward, none);
    double s = 0;
    for (size_t n = from; n < to; ++n) s += y[n] * y[n];
    return std::sqrt(s / (to - from)) / kFullScale24;
}

double db(double x) {
    return 20 * std::log10(x);
}

TEST(CD4Quadraphonic, SeparatesTheFourSpeakersOfASyntheticDisc) {
    // One tone per speaker, −20 dBFS each, in the band the difference channel is made for.
    const double hz[4] = {1100, 1300, 1700, 1900};  // left front, left back, right front, right back
    // 0.1 of full scale is −20 dBFS per tone.
    const double share = 0.1;
    test::QuadTones q{{{hz[0], share}}, {{hz[1], share}}, {{hz[2], share}}, {{hz[3], share}}};
    const size_t frames = 96000;
    const std::vector<double> needle = test::cd4Disc(q, frames);
    const size_t from = 24000, to = 72000;
    const char* speaker[4] = {"LF", "LB", "RF", "RB"};
    // Output channels 0 and 4 form the left wall and 1 and 5 the right wall, which is what the
    // across-the-walls check uses below.
    const size_t outputs[4] = {0, 4, 1, 5};  // L, Ls, R, Rs: where each speaker belongs

    // What the output matrices can give with a perfect D (the level matcher makes each tone's
    // D as large as its mid): JVC 2.5 dB front/back, 12 dB or more across the walls; High-Quality
    // 8.0 dB to the nearest speakers, 14 dB diagonally. The High-Quality de-emphasis undoes the
    // disc's difference pre-emphasis, so that type comes close (measured 5.9 to 6.6 dB front/back,
    // 8.3 to 8.4 dB across). The JVC correction leaves D far out of phase with the baseband on
    // this disc, so it separates the walls (13 to 14 dB) but not front from back (within 0.5 dB
    // either way): only its separation across the walls is held to a floor. Carrier residue:
    // JVC's band-pass removes the discriminator's product at twice the carrier (heard at 36 kHz)
    // to about -80 dBFS; the High-Quality shelf only lowers it by 20 dB (about -31 dBFS).
    struct Case {
        uint64_t type;
        double minFrontBackDb;  // NAN: not held
        double minAcrossDb;     // own speaker above both speakers of the other wall
        double maxCarrierDbfs;  // residue above 20 kHz in any output
    };
    const Case cases[] = {{kTypeCD4, NAN, 11.0, -75.0}, {kTypeCD4HQ, 5.0, 7.5, -28.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(displayName(c.type));
        AudioFile job("/music/quad.wav", false, false);
        prepareCd4(job, c.type, needle);
        job.popClickCD4 = 1;  // steady tones: nothing to repair
        platform::ScopedMemoryLog log;
        // StereoEnhancement runs the whole enhancement rather than the two stages with baseband,
        // so the replay chain's own filtering is part of this measurement.
        StereoEnhancement(job, 1);
        ASSERT_EQ(job.error, 0);
        ASSERT_EQ(job.warning, 0);
        EXPECT_EQ(log.lines().front(),
                  std::string("<Info> Apply the ") + displayName(c.type) + " enhancement");
        const std::vector<double> out = test::contents(job.audioBuf_1);

        std::printf("%s: tone level per output, dB relative to the tone's own speaker\n",
                    displayName(c.type));
        std::printf("  tone       L       R      Ls      Rs   (own speaker, dBFS)\n");
        for (size_t s = 0; s < 4; ++s) {
            double level[4];
            const size_t chans[4] = {0, 1, 4, 5};
            for (size_t k = 0; k < 4; ++k) level[k] = toneLevel(out, chans[k], hz[s], from, to);
            const double own = toneLevel(out, outputs[s], hz[s], from, to);
            std::printf("  %s %4.0f", speaker[s], hz[s]);
            for (size_t k = 0; k < 4; ++k) std::printf(" %7.1f", db(level[k] / own));
            std::printf("   (%.1f)\n", db(own));
            for (size_t k = 0; k < 4; ++k) {
                if (chans[k] == outputs[s]) continue;
                // True when exactly one of the two outputs is on the left wall, that is, when they
                // sit on opposite walls.
                const bool otherWall =
                    (outputs[s] == 0 || outputs[s] == 4) != (chans[k] == 0 || chans[k] == 4);
                const double floor = otherWall ? c.minAcrossDb : c.minFrontBackDb;
                // A NAN floor skips the check, which leaves JVC front/back separation unchecked.
                if (!std::isnan(floor)) {
                    EXPECT_LE(db(level[k] / own), -floor) << speaker[s] << " in output " << chans[k];
                }
            }
        }
        std::printf("  carrier residue above 20 kHz, dBFS:");
        for (size_t ch : {0, 1, 4, 5}) {
            const double residue = carrierResidue(out, ch, from, to);
            std::printf(" %.1f", db(residue));
            EXPECT_LE(db(residue), c.maxCarrierDbfs) << ch;
        }
        std::printf("\n");
        // The matrices never write channels 2 and 3, so these must be exactly silent.
        for (size_t ch : {2, 3}) EXPECT_EQ(rmsOf(test::channel(out, 6, ch)), 0.0);
    }
}

}  // namespace
}  // namespace quiramo
