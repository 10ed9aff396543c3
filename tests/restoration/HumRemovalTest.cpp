/*
 * Checks the hum-removal stage against a plain forward-backward notch cascade written out here,
 * both as a numbered enhancement stage set up through the stage fixture and as the restoration
 * chain's in-place call on 101 or 102. `reference` builds ten notches, plus a low shelf when bass
 * compensation is on, and runs them forward then backward over the first two channels. `run` and
 * `chainJob` prepare an AudioFile for the two kinds of call. The tests compare whole outputs with
 * that cascade, the zero-phase response with analogue prototypes, and tone gains in dB. They also
 * check channel routing, which bass-compensation switch each chain reads, the log and state text,
 * and the assertion messages for inconsistent jobs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/Design.h"
#include "dsp/HalfGainShelf.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/HumRemoval.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;
using test::kStageRates;

// The first five harmonics of 50 Hz and of 60 Hz, one notch each; the 49, 55 and 61 Hz probes
// below sit just beside these centres.
constexpr double kCentres[] = {50, 100, 150, 200, 250, 60, 120, 180, 240, 300};

// One second-order section with the feedback signs folded in: y = b0·x + b1·x1 + b2·x2 + c1·y1 +
// c2·y2, so c1 = −a1/a0 and c2 = −a2/a0.
struct Biquad {
    double b0, b1, b2, c1, c2;
};

// The notch and the shelf as the cookbook formulas give them.
Biquad notch(double f0, double fs) {
    // Q is fixed at 30, so the notch is f0/30 wide, about 1.7 Hz at 50 Hz. Every coefficient is
    // divided by a0 = 1 + alpha.
    const double w = 2 * std::numbers::pi * f0 / fs, alpha = std::sin(w) / (2 * 30.0);
    return {1 / (1 + alpha), -2 * std::cos(w) / (1 + alpha), 1 / (1 + alpha), 2 * std::cos(w) / (1 + alpha),
            -(1 - alpha) / (1 + alpha)};
}

Biquad shelf(double fs) {
    // A = 10^(1.5/40) gives a DC amplitude of A², +1.5 dB per pass, so the forward and backward
    // passes together give +3 dB. Alpha uses Q = 0.5 at 160 Hz.
    const double A = std::pow(10.0, 1.5 / 40), w = 2 * std::numbers::pi * 160 / fs,
                 alpha = std::sin(w) / (2 * 0.5);
    const double c = std::cos(w), sA = std::sqrt(A);
    const double a0 = (A + 1) + (A - 1) * c + 2 * sA * alpha;
    return {A * ((A + 1) - (A - 1) * c + 2 * sA * alpha) / a0, 2 * A * ((A - 1) - (A + 1) * c) / a0,
            A * ((A + 1) - (A - 1) * c - 2 * sA * alpha) / a0, 2 * ((A - 1) + (A + 1) * c) / a0,
            -((A + 1) + (A - 1) * c - 2 * sA * alpha) / a0};
}

// Forward over the track channel by channel into a scratch copy, then backward, with the
// sections one after the other per sample and fresh history for each pass.
std::vector<double> reference(const std::vector<double>& in, size_t channels, double fs, bool bass) {
    // When asked for, the shelf goes last, after the ten notches.
    std::vector<Biquad> cascade;
    for (double f0 : kCentres) cascade.push_back(notch(f0, fs));
    if (bass) cascade.push_back(shelf(fs));
    const size_t frames = in.size() / channels;
    std::vector<double> out = in;
    // Only channels 0 and 1 are filtered. Any further channels reach the result unchanged through
    // the copy in `out`.
    for (size_t ch = 0; ch < 2; ++ch) {
        std::vector<double> temp(frames);
        for (int pass = 0; pass < 2; ++pass) {
            // History is allocated anew for each pass, so the backward pass starts from zero state
            // rather than carrying the forward pass's tail.
            std::vector<double> x1(cascade.size()), x2(cascade.size()), y1(cascade.size()),
                y2(cascade.size());
            for (size_t k = 0; k < frames; ++k) {
                // The backward pass walks n from frames−1 down to 0 over `temp`. Running the same
                // cascade both ways cancels its phase and squares its magnitude.
                const size_t n = pass == 0 ? k : frames - 1 - k;
                double v = pass == 0 ? in[n * channels + ch] : temp[n];
                for (size_t s = 0; s < cascade.size(); ++s) {
                    const Biquad& q = cascade[s];
                    const double y = q.b0 * v + q.b1 * x1[s] + q.b2 * x2[s] + q.c1 * y1[s] + q.c2 * y2[s];
                    // Shift this section's history before its output feeds the next section.
                    x2[s] = x1[s], x1[s] = v, y2[s] = y1[s], y1[s] = y;
                    v = y;
                }
                if (pass == 0) {
                    temp[n] = v;
                } else {
                    out[n * channels + ch] = v;
                }
            }
        }
    }
    return out;
}

// Runs HumRemoval as enhancement `stage` on a job with two channels in and two out, and returns
// that stage's output. A nonzero error fails the current test, but the output is still returned.
std::vector<double> run(uint64_t type, double rate, const std::vector<double>& in, unsigned stage = 1) {
    AudioFile job("/music/side.wav", false, false);
    test::setUpStage(job, stage, type, rate, in, 2, 2);
    HumRemoval(job, stage);
    EXPECT_EQ(job.error, 0);
    return test::stageOutput(job, stage);
}

// The restoration chain's call: in place on the stage output.
AudioFile& chainJob(AudioFile& job, unsigned number, uint64_t type, double rate,
                    const std::vector<double>& buffer, uint32_t channels, bool bass) {
    // Number 101 puts the type in the first slot, with kTypeNO in the second, and fills
    // audioBuf_1. Number 102 puts kTypePA1 first and the type second, and fills audioBuf_2.
    const bool first = number == 101;
    job.filterType_1 = first ? type : kTypePA1;
    job.filterType_2 = first ? kTypeNO : type;
    job.dstFrameRate = rate;
    job.dstFrames = static_cast<uint32_t>(buffer.size() / channels);
    (first ? job.dstChannels_1 : job.dstChannels_2) = channels;
    SampleBuffer& b = first ? job.audioBuf_1 : job.audioBuf_2;
    (void)b.allocate(buffer.size());
    std::copy(buffer.begin(), buffer.end(), b.begin());
    // Both switches get the same value here; tests that need them to differ overwrite them
    // afterwards.
    job.useHumFilterBassCompensation = bass;
    job.useHumFilterBassCompensationCD4 = bass;
    // Cleared so that any nonzero error seen later comes from HumRemoval itself.
    job.error = 0;
    return job;
}

TEST(HumRemoval, MatchesTheNotchCascadeOnProgramme) {
    for (double rate : kStageRates) {
        SCOPED_TRACE(rate);
        const std::vector<double> in = test::stereoProgramme(rate, 30000);
        // Stage 1 with kTypeHUM must match the notches alone, and stage 2 with kTypeHUMB the
        // notches plus the shelf, each within 1.0 at every sample.
        EXPECT_LE(test::maxDifference(run(kTypeHUM, rate, in), reference(in, 2, rate, false)), 1.0);
        EXPECT_LE(test::maxDifference(run(kTypeHUMB, rate, in, 2), reference(in, 2, rate, true)), 1.0);
        // From the restoration chain, in place; the setting decides the compensation.
        for (unsigned number : {101u, 102u}) {
            AudioFile job("/music/side.wav", false, false);
            // The chain type is kTypePB2 and only 102 turns bass compensation on, so 101 is
            // compared with the plain cascade and 102 with the shelf included.
            chainJob(job, number, kTypePB2, rate, in, 2, number == 102);
            HumRemoval(job, number);
            EXPECT_EQ(job.error, 0);
            EXPECT_LE(test::maxDifference(test::contents(number == 101 ? job.audioBuf_1 : job.audioBuf_2),
                                          reference(in, 2, rate, number == 102)),
                      1.0)
                << number;
        }
    }
}

// The zero-phase response of a centred impulse is real and equals the product of the
// sections' squared magnitudes; each section is checked against its analogue prototype at
// the prewarped frequency: notch (s² + 1)/(s² + s/Q + 1), shelf A·(s² + √A/Q·s + A)/(A·s² +
// √A/Q·s + 1).
TEST(HumRemoval, ResponseIsTheSquaredPrototypesAtEveryRate) {
    auto prototype = [](double hz, double rate, bool bass) {
        double power = 1.0;
        for (double f0 : kCentres) {
            // Bilinear prewarping maps hz to o, relative to the notch centre. At hz = f0, o = 1
            // and s = j, so s² + 1 = 0 and the product falls to zero, leaving only the 1e-5
            // tolerance.
            const double o = std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * f0 / rate);
            const std::complex<double> s(0.0, o);
            power *= std::norm((s * s + 1.0) / (s * s + s / 30.0 + 1.0));
        }
        if (bass) {
            const double A = std::pow(10.0, 1.5 / 40), r = std::sqrt(A);
            const double o =
                std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * 160.0 / rate);
            const std::complex<double> s(0.0, o);
            // At DC s = 0 and the shelf factor is A·A/1 = A². Its norm, A⁴ ≈ 1.413, is +3 dB in
            // amplitude for the zero-phase pair.
            power *= std::norm(A * (s * s + r / 0.5 * s + A) / (A * s * s + r / 0.5 * s + 1.0));
        }
        return power;
    };
    for (double rate : kStageRates) {
        // Long enough for the narrowest notch to ring down on both sides of the impulse.
        const size_t frames = static_cast<size_t>(12 * rate), at = frames / 2;
        std::vector<double> in(2 * frames, 0.0);
        in[2 * at] = 1.0;
        in[2 * at + 1] = 1.0;
        for (uint64_t type : {kTypeHUM, kTypeHUMB}) {
            SCOPED_TRACE(std::string(displayName(type)) + " at " + std::to_string(rate));
            const std::vector<double> out = run(type, rate, in);
            for (size_t ch : {0u, 1u}) {
                const std::vector<double> h = test::channel(out, 2, ch);
                for (double hz : {20.0, 49.0, 50.0, 55.0, 60.0, 61.0, 100.0, 150.0, 180.0, 270.0, 300.0,
                                  1000.0, 6000.0}) {
                    // Measured with the delay `at` taken out, so a zero-phase result has no
                    // imaginary part.
                    const std::complex<double> got = test::responseAt(h, hz, rate, static_cast<double>(at));
                    const double want = prototype(hz, rate, type == kTypeHUMB);
                    // The tolerance is 1e-4 of the expected value plus 1e-5 absolute; the absolute
                    // part is what applies inside a notch, where `want` is near zero.
                    EXPECT_NEAR(got.real(), want, 1e-5 + 1e-4 * want) << hz << " Hz";
                    EXPECT_NEAR(got.imag(), 0.0, 1e-5) << hz << " Hz";
                }
            }
        }
    }
}

// The sections the rates use against the published coefficients at 44.1 kHz.
TEST(HumRemoval, PublishedCoefficientsAreTheDesigns) {
    // The notch's structure shows in the values: b0 = b2, c1 = −b1, and c2 = 1 − 2·b0 =
    // −0.999762570436016, because both come from 1/(1 + alpha).
    const dsp::Section n = dsp::notchHz(50.0, 44100.0, 30.0);
    EXPECT_NEAR(n.b0, 0.999881285218008, 1e-14);
    EXPECT_NEAR(n.b1, -1.99971182825041, 1e-14);
    EXPECT_NEAR(n.b2, 0.999881285218008, 1e-14);
    EXPECT_NEAR(n.c1, 1.99971182825041, 1e-14);
    EXPECT_NEAR(n.c2, -0.999762570436016, 1e-14);
    // The shelf's two larger coefficients, near ±1.96, are held to 1e-13 rather than 1e-14.
    const dsp::Section s = dsp::lowShelfHalfGain2Hz(160.0, 44100.0, 1.5, 0.5);
    EXPECT_NEAR(s.b0, 1.00194875794518, 1e-14);
    EXPECT_NEAR(s.b1, -1.9567599279397, 1e-13);
    EXPECT_NEAR(s.b2, 0.955365577637668, 1e-14);
    EXPECT_NEAR(s.c1, 1.95680389381256, 1e-13);
    EXPECT_NEAR(s.c2, -0.957270369709995, 1e-14);
}

TEST(HumRemoval, TakesOutMainsHumAndLeavesTheRest) {
    struct Case {
        uint64_t type;
        double hz, gainDb, toleranceDb;
    };
    // A negative tolerance makes gainDb an upper bound; a positive one makes it a centre with that
    // half-width. HUMB at 20 Hz expects just under the +3 dB bass plateau. At 55 Hz, between the
    // 50 and 60 Hz notches, their skirts take about 0.6 dB.
    const Case cases[] = {
        {kTypeHUM, 50.0, -40.0, -1.0},  // at least 40 dB down: tolerance < 0 means "at most"
        {kTypeHUM, 60.0, -40.0, -1.0}, {kTypeHUMB, 50.0, -40.0, -1.0}, {kTypeHUM, 150.0, -40.0, -1.0},
        {kTypeHUM, 55.0, -0.6, 0.1},   {kTypeHUM, 1000.0, 0.0, 0.01},  {kTypeHUMB, 20.0, 2.95, 0.05},
        {kTypeHUM, 20.0, 0.0, 0.01},
    };
    for (const Case& c : cases) {
        for (double rate : {44100.0, 96000.0}) {
            SCOPED_TRACE(std::string(displayName(c.type)) + " " + std::to_string(c.hz) + " Hz at " +
                         std::to_string(rate));
            // Eight seconds of tone, measured over the two seconds centred on the middle; at 44.1
            // kHz that is frames 132300 to 220500.
            const size_t frames = static_cast<size_t>(8 * rate);
            const std::vector<double> in = test::stereoTone(rate, frames, c.hz, 4e6, -1.0);
            const std::vector<double> out = run(c.type, rate, in);
            // Settled: away from both ends of the track.
            const size_t from = frames / 2 - static_cast<size_t>(rate),
                         to = frames / 2 + static_cast<size_t>(rate);
            for (size_t ch : {0u, 1u}) {
                double sumOut = 0, sumIn = 0;
                for (size_t n = from; n < to; ++n) {
                    sumOut += out[2 * n + ch] * out[2 * n + ch];
                    sumIn += in[2 * n + ch] * in[2 * n + ch];
                }
                // Output against input power over the window, per channel, in dB.
                const double db = 10 * std::log10(sumOut / sumIn);
                if (c.toleranceDb < 0) {
                    EXPECT_LT(db, c.gainDb) << "channel " << ch;
                } else {
                    EXPECT_NEAR(db, c.gainDb, c.toleranceDb) << "channel " << ch;
                }
            }
            if (c.hz == 1000.0) {
                // Zero phase: the tone comes out in step with the input, merely scaled by the
                // few 1e-4 that the notch skirts take.
                double cross = 0, power = 0;
                for (size_t n = from; n < to; ++n)
                    cross += out[2 * n] * in[2 * n], power += in[2 * n] * in[2 * n];
                // Least-squares scale of the left output onto the left input. Each sample must
                // then lie within 1.0 of the scaled input, which any phase shift would break.
                const double scale = cross / power;
                for (size_t n = from; n < to; ++n) ASSERT_NEAR(out[2 * n], scale * in[2 * n], 1.0) << n;
            }
        }
    }
}

// In a six-channel CD-4 buffer only the first two channels change, and they change as a
// stereo buffer would.
TEST(HumRemoval, SixChannelBufferChangesOnlyTheFrontPair) {
    const size_t frames = 20000;
    const std::vector<double> stereo = test::stereoProgramme(96000, frames);
    std::vector<double> six(6 * frames);
    for (size_t n = 0; n < frames; ++n) {
        six[6 * n] = stereo[2 * n];
        six[6 * n + 1] = stereo[2 * n + 1];
        // Channels 2 to 5 get a sawtooth with a 1000-frame period and a different slope per
        // channel, so mixing into or between them would show.
        for (size_t c = 2; c < 6; ++c) six[6 * n + c] = static_cast<double>(n % 1000) * (c + 1.0) - 3000.0;
    }
    for (uint64_t cd4 : {kTypeCD4, kTypeCD4HQ}) {
        AudioFile job("/music/side.wav", false, false);
        chainJob(job, 101, cd4, 96000, six, 6, true);
        HumRemoval(job, 101);
        EXPECT_EQ(job.error, 0);
        AudioFile stereoJob("/music/side.wav", false, false);
        // The stereo job uses kTypePA1 with compensation on, matching what the CD-4 jobs get from
        // chainJob's bass argument.
        chainJob(stereoJob, 101, kTypePA1, 96000, stereo, 2, true);
        HumRemoval(stereoJob, 101);
        for (size_t n = 0; n < frames; ++n) {
            // Exact equality, not a tolerance: the six-channel front pair must be the stereo run's
            // output bit for bit, and the rear four must be left exactly as they were.
            ASSERT_EQ(job.audioBuf_1[6 * n], stereoJob.audioBuf_1[2 * n]) << n;
            ASSERT_EQ(job.audioBuf_1[6 * n + 1], stereoJob.audioBuf_1[2 * n + 1]) << n;
            for (size_t c = 2; c < 6; ++c)
                ASSERT_EQ(job.audioBuf_1[6 * n + c], six[6 * n + c]) << n << " " << c;
        }
    }
}

// The CD-4 types have their own bass-compensation switch (the CD-4 preferences tab); the
// phonograph tab's switch does not reach them, and theirs does not reach the curves.
TEST(HumRemoval, EachChainFollowsItsOwnBassCompensationSwitch) {
    struct Case {
        uint64_t type;
        bool phonograph, cd4;
        bool expected;
    };
    // Each case names which switch is on; `expected` is the switch that type's chain reads. The
    // CD-4 types follow `cd4` and kTypePA1 follows `phonograph`.
    const Case cases[] = {
        {kTypeCD4, false, true, true},   {kTypeCD4HQ, true, false, false}, {kTypeCD4, true, true, true},
        {kTypePA1, false, true, false},  {kTypePA1, true, false, true},
    };
    const size_t frames = 20000;
    const std::vector<double> stereo = test::stereoProgramme(96000, frames);
    std::vector<double> six(6 * frames, 0.0);
    for (size_t n = 0; n < frames; ++n) {
        six[6 * n] = stereo[2 * n];
        six[6 * n + 1] = stereo[2 * n + 1];
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(displayName(c.type)) + " phonograph " + std::to_string(c.phonograph) + " CD-4 " +
                     std::to_string(c.cd4));
        // The type is tested against the kCd4Types bit mask, which picks the six-channel buffer
        // for the CD-4 types.
        const bool cd4 = (c.type & kCd4Types) != 0;
        platform::ScopedMemoryLog log;
        AudioFile job("/music/side.wav", false, false);
        // chainJob's bass argument is overwritten on the next two lines, so each switch is set on
        // its own.
        chainJob(job, 101, c.type, 96000, cd4 ? six : stereo, cd4 ? 6 : 2, false);
        job.useHumFilterBassCompensation = c.phonograph;
        job.useHumFilterBassCompensationCD4 = c.cd4;
        HumRemoval(job, 101);
        EXPECT_EQ(job.error, 0);
        // The single log line names the variant chosen, a second check beside the audio.
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.expected ? "<Info>  Hum Removal Bass Compensation"
                                                                   : "<Info>  Hum Removal"});
        // Only the front pair is compared; the CD-4 rear channels here are zero and are not
        // examined.
        const std::vector<double> expected = reference(stereo, 2, 96000, c.expected);
        std::vector<double> front(2 * frames);
        for (size_t n = 0; n < frames; ++n) {
            front[2 * n] = job.audioBuf_1[(cd4 ? 6 : 2) * n];
            front[2 * n + 1] = job.audioBuf_1[(cd4 ? 6 : 2) * n + 1];
        }
        EXPECT_LE(test::maxDifference(front, expected), 1.0);
    }
}

TEST(HumRemoval, OpensLikeEveryStage) {
    struct Case {
        unsigned number;
        uint64_t type;
        bool setting;
        const char* name;
    };
    // Numbers below 100 are enhancement stages, where the type alone decides. 101 and 102 are
    // chain calls, where the setting decides whatever the type.
    const Case cases[] = {
        {1, kTypeHUM, true, "Hum Removal"},  // as an enhancement the type decides, not the setting
        {2, kTypeHUMB, false, "Hum Removal Bass Compensation"},
        {101, kTypePC, false, "Hum Removal"},
        {102, kTypePS, true, "Hum Removal Bass Compensation"},
    };
    for (const Case& c : cases) {
        platform::ScopedMemoryLog log;
        AudioFile job("/music/side.wav", false, false);
        const std::vector<double> in = test::stereoProgramme(48000, 500);
        if (c.number < 100) {
            test::setUpStage(job, c.number, c.type, 48000, in, 2, 2);
        } else {
            chainJob(job, c.number, c.type, 48000, in, 2, c.setting);
        }
        job.useHumFilterBassCompensation = c.setting;
        // Preset to 1 so the test sees HumRemoval clear it to 0 on opening.
        job.error = 1;
        HumRemoval(job, c.number);
        EXPECT_EQ(job.error, 0) << c.number;
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("<Info>  ") + c.name}) << c.number;
        // The state column shows the logged name followed by an ellipsis.
        EXPECT_EQ(job.text(Column::state), std::string(c.name) + "...");
    }
}

TEST(HumRemoval, ConsistencyFailuresAssert) {
    const std::vector<double> stereo(200, 1.0), six(600, 1.0);
    struct Case {
        unsigned number;
        uint64_t type;
        uint32_t inChannels, outChannels;
        std::string expected;
    };
    // Each message carries the type's numeric value or the channel count required. Stage jobs must
    // be two in and two out, and chain call 101 needs six channels for a CD-4 type and two
    // otherwise. A CD-4 type on 102 is reported as unknown, and the numbers 3 and 100 are refused.
    const Case cases[] = {
        {1, kTypeKO, 2, 2, "Unknown enhancement type 9007199254740992 in HumRemoval"},
        {1, kTypeHUM, 2, 6, "The number of channels_out must be 2 in HumRemoval"},
        {2, kTypeHUM, 6, 6, "The number of channels_in must be 2 in HumRemoval"},
        {101, kTypeCD4, 2, 2, "The number of channels_in must be 6 in HumRemoval"},
        {101, kTypePA1, 6, 6, "The number of channels_in must be 2 in HumRemoval"},
        {101, kTypeQW, 2, 2, "Unknown enhancement type 2 in HumRemoval"},
        {102, kTypeCD4, 6, 6, "Unknown enhancement type 17592186044416 in HumRemoval"},
        {3, kTypeHUM, 2, 2, "Unexpected enhancement number in HumRemoval"},
        {100, kTypeHUM, 2, 2, "Unexpected enhancement number in HumRemoval"},
    };
    for (const Case& c : cases) {
        AudioFile job("/music/side.wav", false, false);
        const std::vector<double>& in = c.inChannels == 6 ? six : stereo;
        if (c.number == 101 || c.number == 102) {
            chainJob(job, c.number, c.type, 44100, in, c.inChannels, false);
        } else {
            // For the bad numbers 3 and 100 the job is set up as stage 1, so only the number
            // passed to HumRemoval is wrong.
            test::setUpStage(job, c.number == 2 ? 2 : 1, c.type, 44100, in, c.inChannels, c.outChannels);
        }
        // The captured assertion text must equal the expected message exactly.
        EXPECT_EQ(test::assertionOf([&] { HumRemoval(job, c.number); }), c.expected);
    }
}

}  // namespace
}  // namespace quiramo
