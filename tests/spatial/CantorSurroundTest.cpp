/*
 * Checks the stereo upmix stage against `referenceUpmix`, a plain per-signal computation, for
 * every surround type at four rates, within a tolerance of 1.0 per sample. The fixture's `upmix`
 * is the only path into the stage: it prepares stage 1, copies the fixture's `ccc` into the job,
 * writes any front pair into the output, clears the log and then runs `CantorSurround`. So a test
 * sets `ccc` before calling it and reads `log` afterwards. Further tests cover the cinema decoder
 * that follows, mono and antiphase sources, surround delay and polarity, the channels column text
 * and the assertions raised on inconsistent jobs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Assert.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/NoiseReduction.h"
#include "spatial/CantorSurround.h"
#include "spatial/Dispatcher.h"
#include "tests/restoration/CassetteReference.h"
#include "tests/restoration/StageSignals.h"

namespace quiramo {
namespace {

using namespace catalogue;

// Two of these rates are at or below 48000 and select `kBaseSet`; the other two select
// `kDoubleSet`.
constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0};

// ---- The upmix written out plainly, one loop per signal ----------------------------------

struct CantorSet {
    double a0, p;           // centre: y = a0·(x − x1) + p·y1
    double b0, b1, c1, c2;  // LFE: y = b0·x + b1·x1 + b0·x2 + c1·y1 + c2·y2
    double g, q;            // surround: y = g·(x + x1) + q·y1
};
constexpr CantorSet kBaseSet = {0.8745338513477726,  0.7490960131109649, 6.828590394e-06,
                                1.3657180788e-05,    1.99259411862793,   -0.992621432989502,
                                0.27116829175956925, 0.4576634164927145};
constexpr CantorSet kDoubleSet = {0.9384734533422353, 0.8769764629982587, 1.710305414e-06,
                                  3.420610827e-06,    1.996297044647,     -0.996303885868655,
                                  0.1417090336088375, 0.7165898660956543};

// Only the two Cinema Surround types count; every other type takes the filtered centre, the 12 ms
// delay and opposite-polarity surrounds.
bool isCinema(uint64_t type) {
    return type == kTypeCS51 || type == kTypeCS40;
}

// The six channels (or two for the headphones) of the upmix; `front` holds the front pair
// already in the output for the 4.0 types (interleaved stereo).
std::vector<double> referenceUpmix(uint64_t type, const std::vector<double>& in, double rate, double ccc,
                                   const std::vector<double>& front = {}) {
    // The rate alone picks the coefficient set, so 44100 and 48000 share one set and 88200 and
    // 96000 share the other.
    const CantorSet& k = rate <= 48000.0 ? kBaseSet : kDoubleSet;
    // Input is interleaved stereo; an odd trailing sample is ignored.
    const size_t frames = in.size() / 2;
    std::vector<double> m(frames), centre(frames), lfe(frames), surround(frames, 0.0);
    // The mid is the average of left and right, so a mono source passes unchanged and an antiphase
    // source gives exactly zero.
    for (size_t n = 0; n < frames; ++n) m[n] = (in[2 * n] + in[2 * n + 1]) / 2;
    for (size_t n = 0; n < frames; ++n) {
        if (isCinema(type)) {
            centre[n] = m[n];
        } else {
            // Samples before frame 0 count as zero, so the filter starts from rest, just as the
            // surround loop below does.
            centre[n] = k.a0 * (m[n] - (n >= 1 ? m[n - 1] : 0)) + k.p * (n >= 1 ? centre[n - 1] : 0);
        }
    }
    for (size_t n = 0; n < frames; ++n) {
        // The numerator uses b0 for both x and x2, which makes it symmetric; each term that
        // reaches before frame 0 is taken as zero.
        lfe[n] = k.b0 * m[n] + k.b1 * (n >= 1 ? m[n - 1] : 0) + k.b0 * (n >= 2 ? m[n - 2] : 0) +
                 k.c1 * (n >= 1 ? lfe[n - 1] : 0) + k.c2 * (n >= 2 ? lfe[n - 2] : 0);
    }
    // The delay is rounded to whole frames: 0.012·44100 = 529.2 gives 529, and 0.02·44100 gives
    // 882.
    const size_t d = static_cast<size_t>(std::lround((isCinema(type) ? 0.02 : 0.012) * rate));
    double s1 = 0, y1 = 0;
    // The first d frames of the surround stay zero; if d is not less than `frames`, the loop never
    // runs and the surround stays silent.
    for (size_t n = d; n < frames; ++n) {
        // The side is half the difference of the delayed input, so a mono source gives zero and a
        // click with L = 1e6 and R = −1e6 gives 1e6.
        const double s = (in[2 * (n - d)] - in[2 * (n - d) + 1]) / 2;
        surround[n] = k.g * (s + s1) + k.q * y1;
        s1 = s;
        y1 = surround[n];
    }
    double c = 1;
    if (type == kTypeCN51 || type == kTypeCN50 || type == kTypeCN40) {
        // The value is linear in ccc from 3 to 6 and clamped outside that range: ccc = 4.5 gives
        // 1.5·0.65/3 + 0.35 = 0.675, and ccc = 6 gives exactly 1.
        c = (ccc - 3) * 0.65 / 3 + 0.35;
        if (c < 0.35) c = 0.35;
        if (c > 1) c = 1;
    }
    // The headphone type folds everything into two channels. Both sides get the scaled front, half
    // the centre and the inverted LFE, with the surround added on the left and subtracted on the
    // right.
    if (type == kTypeCN20) {
        std::vector<double> out(2 * frames);
        for (size_t n = 0; n < frames; ++n) {
            const double cv = 0.5 * centre[n], lv = -lfe[n];
            out[2 * n] = 0.7079457843841379 * (0.795 * in[2 * n] + cv + lv + surround[n]);
            out[2 * n + 1] = 0.7079457843841379 * (0.795 * in[2 * n + 1] + cv + lv - surround[n]);
        }
        return out;
    }
    // Six-channel frames go left, right, centre, LFE, left surround, right surround; the 4.0 types
    // take their fronts from `front` and zero the centre and LFE.
    const bool four = type == kTypeCN40 || type == kTypeCS40;
    std::vector<double> out(6 * frames);
    for (size_t n = 0; n < frames; ++n) {
        out[6 * n] = four ? front[2 * n] : in[2 * n];
        out[6 * n + 1] = four ? front[2 * n + 1] : in[2 * n + 1];
        out[6 * n + 2] = four ? 0 : 0.5 * centre[n];
        // Cantor 5.0 keeps the centre but leaves the LFE silent.
        out[6 * n + 3] = four || type == kTypeCN50 ? 0 : -lfe[n];
        out[6 * n + 4] = c * surround[n];
        // Cinema types give both surrounds the same sign; the Cantor types invert the right
        // surround.
        out[6 * n + 5] = isCinema(type) ? c * surround[n] : -c * surround[n];
    }
    return out;
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    // Unequal lengths start at infinity, so a size mismatch fails any finite tolerance while the
    // common prefix is still scanned.
    double worst = a.size() == b.size() ? 0 : INFINITY;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::fmax(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Pulls channel `c` out of an interleaved buffer of `channels` lanes; a partial last frame is
// dropped.
std::vector<double> lane(const std::vector<double>& v, size_t channels, size_t c) {
    std::vector<double> out(v.size() / channels);
    for (size_t n = 0; n < out.size(); ++n) out[n] = v[n * channels + c];
    return out;
}

// Only `platform::AssertionError` is caught and turned into its message; a call that returns
// normally gives an empty string, and other exceptions propagate.
template <typename Call>
std::string assertionOf(Call call) {
    try {
        call();
    } catch (const platform::AssertionError& e) {
        return e.what();
    }
    return "";
}

// Remembers the channels text at every refresh.
class ChannelsWatch : public platform::HeadlessHost {
  public:
    // The base host handles the refresh first, then the channels text is recorded, so
    // `seen.front()` shows what the table first displayed.
    void postRefresh(const AudioFile* job) override {
        HeadlessHost::postRefresh(job);
        seen.push_back(job->text(Column::channels));
    }
    std::vector<std::string> seen;
};

class CantorSurroundTest : public ::testing::Test {
  protected:
    // The host is a fixture member, so TearDown unregisters it before it is destroyed, leaving no
    // pointer to it.
    void SetUp() override { platform::setHost(&host); }
    void TearDown() override { platform::setHost(nullptr); }

    // Runs the upmix of `type` on `in` at `rate` as stage 1; the 4.0 types find `front`
    // already in the output.
    std::vector<double> upmix(uint64_t type, const std::vector<double>& in, double rate,
                              const std::vector<double>& front = {}) {
        // Only the headphone type writes two output channels; every other type writes six.
        test::prepareStage1(job, type, in, rate, type == kTypeCN20 ? 2 : 6);
        job.ccc = ccc;
        const bool keepsFront = type == kTypeCN40 || type == kTypeCS40;
        // The front pair goes into the output after preparation and before the stage, because the
        // 4.0 types keep whatever front pair they find there.
        for (size_t n = 0; keepsFront && n < front.size() / 2; ++n) {
            job.audioBuf_1[6 * n] = front[2 * n];
            job.audioBuf_1[6 * n + 1] = front[2 * n + 1];
        }
        // The log is cleared here, so each call's lines start at index 0 and the tests can check
        // exact counts.
        log.clear();
        CantorSurround(job, 1);
        EXPECT_EQ(job.error, 0);
        return test::stageOutput(job);
    }

    // Trace: (5.2 − 3)·0.65/3 + 0.35 = 1.43/3 + 0.35 ≈ 0.8267.
    double ccc = 5.2;  // a fairly correlated source: c = 0.8267
    ChannelsWatch host;
    AudioFile job{"/music/side.wav", false, false};
    platform::ScopedMemoryLog log;
};

TEST_F(CantorSurroundTest, EveryTypeMatchesThePlainComputation) {
    for (double rate : kRates) {
        // A quarter second at each rate, for example 11025 frames at 44100.
        const std::vector<double> in = test::programme(rate, static_cast<size_t>(rate * 0.25));
        // A front pair of the crossfeed's kind for the 4.0 types, filled in by hand.
        const std::vector<double> front = test::programme(rate, in.size() / 2, 99, 0.5);
        for (uint64_t type : {kTypeCN51, kTypeCN50, kTypeCN40, kTypeCN20, kTypeCS51, kTypeCS40}) {
            SCOPED_TRACE(std::string(displayName(type)) + " at " + std::to_string(rate));
            const std::vector<double> out = upmix(type, in, rate, front);
            EXPECT_LE(maxDifference(out, referenceUpmix(type, in, rate, ccc, front)), 1.0);
            // The stage's first log line is its display name after the two-space info prefix.
            EXPECT_EQ(log.lines().front(), std::string("<Info>  ") + displayName(type));
            EXPECT_EQ(job.text(Column::state), std::string(displayName(type)) + "...");
            EXPECT_EQ(job.text(Column::progress), "100%");
        }
    }
}

// The whole Cinema Surround 5.1 stage: the upmix, then the cassette decoder on the surround
// pair. The decoder leaves the first four channels exactly as the upmix made them.
TEST_F(CantorSurroundTest, CinemaStageDecodesOnlyTheSurroundPair) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const std::vector<double> in = test::programme(rate, static_cast<size_t>(rate * 0.25), 5);
        const std::vector<double> upmixed = upmix(kTypeCS51, in, rate);
        // The decoder runs on the same job and stage, so it reads the upmix output just produced.
        CassetteNoiseReduction(job, 1);
        ASSERT_EQ(job.error, 0);
        const std::vector<double> decoded = test::stageOutput(job);
        // Comparison is exact rather than within tolerance: the decoder must not touch channels 1
        // to 4 at all.
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(lane(decoded, 6, c), lane(upmixed, 6, c)) << "channel " << c + 1;

        const std::vector<double> ref = referenceUpmix(kTypeCS51, in, rate, ccc);
        const test::Decoded surround = test::referenceCassette(lane(ref, 6, 4), lane(ref, 6, 5), rate);
        // The reference must report a nonzero `limited` count before its surround pair is
        // compared.
        ASSERT_GT(surround.limited, 0u);
        EXPECT_LE(maxDifference(lane(decoded, 6, 4), surround.left), 1.0);
        EXPECT_LE(maxDifference(lane(decoded, 6, 5), surround.right), 1.0);
        // The decoded left surround must differ from the upmix, which rules out the decoder
        // passing it through unchanged.
        EXPECT_NE(lane(decoded, 6, 4), lane(upmixed, 6, 4));
    }

    // Through the dispatcher the stage names itself once and each operation once more.
    const std::vector<double> in = test::programme(48000, 4800, 5);
    // 4800 frames at 48000 is a tenth of a second; the dispatcher runs the upmix and the decoder
    // on the job in turn.
    test::prepareStage1(job, kTypeCS51, in, 48000, 6);
    log.clear();
    StereoEnhancement(job, 1);
    ASSERT_EQ(job.error, 0);
    const std::vector<std::string> lines = log.lines();
    // The four lines are the dispatcher's heading, the upmix name, the decoder's own name line and
    // a threshold line whose value is not fixed.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "<Info> Apply the Cinema Surround 5.1 enhancement");
    EXPECT_EQ(lines[1], "<Info>  Cinema Surround 5.1");
    EXPECT_EQ(lines[2], "<Info>  Cinema Surround 5.1");
    // `rfind` at position 0 returns 0 only when the line starts with the prefix.
    EXPECT_EQ(lines[3].rfind("<Info>  Limiting threshold = ", 0), 0u) << lines[3];
}

// Mono and antiphase sources through Cantor 51 Surround: what lands on each channel.
TEST_F(CantorSurroundTest, MonoAndAntiphaseSources) {
    const double rate = 44100;
    // 22050 frames is half a second at 44100; only the programme's left channel is used, so both
    // sources share one waveform.
    const std::vector<double> prog = test::programme(rate, 22050, 21);
    std::vector<double> mono(prog.size()), anti(prog.size());
    for (size_t n = 0; n < prog.size() / 2; ++n) {
        mono[2 * n] = mono[2 * n + 1] = prog[2 * n];
        anti[2 * n] = prog[2 * n];
        anti[2 * n + 1] = -prog[2 * n];
    }
    const std::vector<double> m = upmix(kTypeCN51, mono, rate);
    const std::vector<double> mref = referenceUpmix(kTypeCN51, mono, rate, ccc);
    // Cantor 5.1 passes the fronts through unchanged, so the comparison is exact.
    EXPECT_EQ(lane(m, 6, 0), lane(mono, 2, 0)) << "fronts are the input";
    EXPECT_EQ(lane(m, 6, 1), lane(mono, 2, 1));
    EXPECT_LE(maxDifference(lane(m, 6, 2), lane(mref, 6, 2)), 1.0) << "half the mid above 2 kHz";
    EXPECT_LE(maxDifference(lane(m, 6, 3), lane(mref, 6, 3)), 1.0) << "inverted mid below 40 Hz";
    // A mono source has zero side, so the surrounds are exactly zero, not just small.
    EXPECT_EQ(lane(m, 6, 4), std::vector<double>(22050, 0.0)) << "no side, no surround";
    EXPECT_EQ(lane(m, 6, 5), std::vector<double>(22050, 0.0));

    const std::vector<double> a = upmix(kTypeCN51, anti, rate);
    // Antiphase has zero mid, and the centre and LFE filters keep exact zeros.
    EXPECT_EQ(lane(a, 6, 2), std::vector<double>(22050, 0.0)) << "no mid, no centre";
    EXPECT_EQ(lane(a, 6, 3), std::vector<double>(22050, 0.0)) << "no mid, no LFE";
    const std::vector<double> aref = referenceUpmix(kTypeCN51, anti, rate, ccc);
    EXPECT_LE(maxDifference(lane(a, 6, 4), lane(aref, 6, 4)), 1.0);
    for (size_t n = 0; n < 22050; ++n)
        ASSERT_EQ(a[6 * n + 5], -a[6 * n + 4]) << "opposite polarity, frame " << n;
}

// An antiphase click at frame 100 reaches the surrounds exactly d frames later (12 ms for
// the Cantor types, 20 ms for Cinema), in opposite polarity for Cantor and the same for
// Cinema; everything before is silent.
TEST_F(CantorSurroundTest, SurroundDelayAndPolarity) {
    struct Case {
        uint64_t type;
        double rate;
        size_t delay;
        double rsSign;
    };
    const Case cases[] = {
        {kTypeCN51, 44100, 529, -1},  {kTypeCN51, 48000, 576, -1}, {kTypeCN50, 88200, 1058, -1},
        {kTypeCN40, 96000, 1152, -1}, {kTypeCS51, 44100, 882, 1},  {kTypeCS51, 48000, 960, 1},
        {kTypeCS40, 88200, 1764, 1},  {kTypeCS51, 96000, 1920, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(displayName(c.type)) + " at " + std::to_string(c.rate));
        std::vector<double> click(2 * 4000, 0.0);
        // Samples 200 and 201 are frame 100, left and right; their opposite signs make the mid
        // zero and the side 1e6.
        click[200] = 1e6;
        click[201] = -1e6;
        const std::vector<double> out = upmix(c.type, click, c.rate);
        size_t first = 0;
        while (first < 4000 && out[6 * first + 4] == 0.0 && out[6 * first + 5] == 0.0) ++first;
        // For example Cantor 5.1 at 44100: 100 + 529 = 629; Cinema 5.1 at 48000: 100 + 960 = 1060.
        EXPECT_EQ(first, 100 + c.delay);
        ASSERT_LT(first, 4000u);
        // The left surround leads with a positive value for this click; the right follows it with
        // the sign in `rsSign` for the next 50 frames.
        EXPECT_GT(out[6 * first + 4], 0.0);
        for (size_t n = first; n < first + 50; ++n) EXPECT_EQ(out[6 * n + 5], c.rsSign * out[6 * n + 4]);
    }
}

// The surround coefficient from the channel correlation figure: its log line, and the
// surround level it sets (relative to c = 1).
TEST_F(CantorSurroundTest, SurroundCoefficientFollowsTheChannelCorrelation) {
    struct Case {
        double ccc;
        const char* line;
        double c;
    };
    const Case cases[] = {
        {40, "<Info>  Surround coefficient = 1.000", 1.0},
        {6, "<Info>  Surround coefficient = 1.000", 1.0},
        {4.5, "<Info>  Surround coefficient = 0.675", 0.675},
        {3, "<Info>  Surround coefficient = 0.350", 0.35},
        {0, "<Info>  Surround coefficient = 0.350", 0.35},
        {-40, "<Info>  Surround coefficient = 0.350", 0.35},
    };
    // A frame-0 click with opposite signs is pure side signal, 3e6.
    std::vector<double> side(2 * 2000, 0.0);
    side[0] = 3e6;
    side[1] = -3e6;
    // ccc = 40 clamps the coefficient to 1, so `full` is the reference level for the ratio below.
    ccc = 40;
    const std::vector<double> full = upmix(kTypeCN51, side, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ccc);
        ccc = c.ccc;
        const std::vector<double> out = upmix(kTypeCN51, side, 44100);
        // Each Cantor 5.1 run logs exactly two lines: the type name, then the coefficient.
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[1], c.line);
        // At 44100 the surround delay is 529 frames, so frame 529 carries the first surround
        // sample, and the ratio to `full` is the coefficient.
        EXPECT_NEAR(out[6 * 529 + 4] / full[6 * 529 + 4], c.c, 1e-12);
    }
    // The other types take no coefficient and say nothing of it.
    for (uint64_t type : {kTypeCN20, kTypeCS51}) {
        // Neither Cantor 2.0 nor Cinema 5.1 applies the coefficient, so only the name line
        // appears.
        upmix(type, side, 44100);
        EXPECT_EQ(log.lines().size(), 1u) << displayName(type);
    }
}

TEST_F(CantorSurroundTest, SilenceInSilenceOut) {
    for (uint64_t type : {kTypeCN51, kTypeCN50, kTypeCN40, kTypeCN20, kTypeCS51, kTypeCS40}) {
        SCOPED_TRACE(displayName(type));
        // The expected output is zero for every channel the stage writes.
        const unsigned channels = type == kTypeCN20 ? 2 : 6;
        // The 4.0 types keep what they find in the front pair: here the zeroed output.
        EXPECT_EQ(upmix(type, std::vector<double>(2 * 3000, 0.0), 96000),
                  std::vector<double>(3000 * channels, 0.0));
    }
}

// The channels column names the layout of the written file; a channel-pair file keeps the
// text, the headphone fold-down never touches it.
TEST_F(CantorSurroundTest, ChannelsTextFollowsTheOutputFile) {
    struct Case {
        uint64_t type;
        int dstFileType;
        const char* text;
    };
    const Case cases[] = {
        {kTypeCN51, kFileWAV, "2 > 5.1"},
        {kTypeCN51, kFileFLAC, "2 > 5.1"},
        {kTypeCN50, kFileAIFF, "2 > 5.0"},
        {kTypeCN40, kFileAIFC, "2 > 4.0"},
        {kTypeCS51, kFileWAV, "2 > 5.1"},
        {kTypeCS40, kFileFLAC, "2 > 4.0"},
        {kTypeCN51, 1024, "2 > 1"},
        {kTypeCS51, 8192, "2 > 1"},
        {kTypeCN51, 32, "2"},
        {kTypeCN50, 128, "2"},
        {kTypeCN20, kFileWAV, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(displayName(c.type)) + " into " + std::to_string(c.dstFileType));
        // The text is reset to "2" before each case, so every case starts from a plain stereo
        // source.
        job.setText(Column::channels, "2");
        job.dstFileType = c.dstFileType;
        // Clearing `seen` makes `front()` the first refresh of this run only.
        host.seen.clear();
        upmix(c.type, std::vector<double>(2 * 100, 0.0), 48000);
        EXPECT_EQ(job.text(Column::channels), c.text);
        ASSERT_FALSE(host.seen.empty());
        // The first refresh already carries the final text, so the column is set before processing
        // begins.
        EXPECT_EQ(host.seen.front(), c.text) << "the table is told before the work starts";
    }
}

TEST_F(CantorSurroundTest, ConsistencyFailuresAssert) {
    struct Case {
        uint64_t type;
        unsigned outChannels;
        double rate;
        std::string expected;
    };
    const Case cases[] = {
        {kTypeCN51, 2, 44100, "The number of channels must be 6 in CantorSurround"},
        {kTypeCS40, 2, 44100, "The number of channels must be 6 in CantorSurround"},
        {kTypeCN20, 6, 44100, "The number of channels must be 2 in CantorSurround"},
        {kTypeQS, 6, 44100, "Unexpected enhancement type in CantorSurround"},
        {kTypeCN51, 6, 32000, "Destination frame rate 32000.000000 is unknown in CantorSurround"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The constant nonzero input would show up in the output if the stage wrote anything
        // before asserting.
        test::prepareStage1(job, c.type, std::vector<double>(2 * 50, 100.0), c.rate, c.outChannels);
        log.clear();
        EXPECT_EQ(assertionOf([&] { CantorSurround(job, 1); }), c.expected);
        EXPECT_TRUE(log.lines().empty());
        // A failed check leaves the zeroed stage output untouched and writes no log line.
        EXPECT_EQ(test::stageOutput(job), std::vector<double>(50 * c.outChannels, 0.0));
    }
}

}  // namespace
}  // namespace quiramo
