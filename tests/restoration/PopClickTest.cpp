/*
 * Checks the stereo pop/click and crackle repair routine PopClick_Crackle, both against a
 * loop-by-loop reference and against measured behaviour. Each test builds a Job around an
 * AudioFile and hands an interleaved stereo Signal to the routine, which changes it in place. It
 * then compares the samples, the captured log lines and the job's status fields. Reference
 * reproduces the method: a sliding local RMS per channel, a first pass on level above that RMS
 * (only when ccc is below 20), a second pass on the channels' half-difference, and, in crackle
 * mode, a band split so that only the high band carries the repair. The other tests cover click
 * classes, region joining, short tracks, silence, allocation failure, cancellation and assertions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "restoration/PopClick.h"
#include "tests/restoration/NeedleDrop.h"
#include "tests/restoration/Reference.h"

namespace quiramo {
namespace {

using test::Biquad;
using test::kFullScale24;
using test::Signal;

// Holds the AudioFile the routine takes by reference, set up as a 24-bit job of the given length,
// rate and ccc; ccc decides whether the first pass runs.
struct Job {
    AudioFile job{"/music/side.wav", false, false};
    Job(uint64_t frames, double rate, double ccc) {
        job.dstFrames = static_cast<uint32_t>(frames);
        job.dstFrameRate = rate;
        job.dstSampleBits = 24;
        job.ccc = ccc;
    }
};

// ---- The method as stated, loop by loop ----------------------------------------------------

struct Reference {
    double rate;
    // w is the RMS window, l the look-ahead and e the extension, all in frames. They are the
    // truncated products of the rate with 0.02, 0.00057 and 0.00035, so at 44100 Hz they are 882,
    // 25 and 15; the later tests hard-code these values.
    uint64_t frames, w, l, e;
    // Lines the routine is expected to write, compared verbatim with the captured log.
    std::vector<std::string> log;

    Reference(double rateHz, uint64_t frameCount)
        : rate(rateHz),
          frames(frameCount),
          w(static_cast<uint64_t>(rateHz * 0.02)),
          l(static_cast<uint64_t>(rateHz * 0.00057)),
          e(static_cast<uint64_t>(rateHz * 0.00035)) {}

    // The local RMS of every frame of a channel from its squares.
    std::vector<double> localRms(const std::vector<double>& squares) const {
        std::vector<double> rms(frames);
        double sum = 0.0;
        // Seeds the sum with frames 0 to w-1. Frames before w/2 keep this first RMS, because no
        // window can be centred on them.
        for (uint64_t n = 0; n < w; ++n) sum += squares[n];
        double current = std::sqrt(sum / static_cast<double>(w));
        for (uint64_t n = 0; n < frames; ++n) {
            // Slides only while a full window fits. At frame n the window covers n - w/2 + 1 to n
            // + w/2: with w = 882 and n = 1000 that is 560..1441, the same window
            // RepairsARegionAroundAnImpulse rebuilds. Near the end the last value is held.
            if (n >= w / 2 && n < frames - w / 2) {
                sum -= squares[n - w / 2];
                sum += squares[n - w / 2 + w];
                current = std::sqrt(sum / static_cast<double>(w));
            }
            rms[n] = current;
        }
        return rms;
    }

    std::vector<double> squaresOf(const Signal& x, int c) const {
        std::vector<double> s(frames);
        // Frame n of channel c sits at index 2n + c of the interleaved buffer.
        for (uint64_t n = 0; n < frames; ++n) s[n] = x[2 * n + c] * x[2 * n + c];
        return s;
    }

    // A sample at the RMS gives 0 dB, and one ten times the RMS gives 20 dB.
    static double levelDb(double v, double rms) { return 20.0 * std::log10(std::abs(v) / rms); }

    // The region scan and repair of one channel.
    void scan(Signal& x, int c, const std::vector<bool>& passes, const std::vector<double>& level,
              double targetDb) const {
        // p is the first frame not yet repaired; s and t are the first and last frames of the open
        // region.
        uint64_t p = 0, s = 0, t = 0;
        bool open = false;
        for (uint64_t k = 0; k < frames; ++k) {
            if (!open) {
                if (passes[k]) open = true, s = t = k;
                continue;
            }
            bool any = false;
            // Looks l frames ahead, clamped to the last frame. A passing frame there keeps the
            // region open and moves its end to k, so clicks less than l frames apart fuse into one
            // region.
            for (uint64_t j = k; j < k + l; ++j) any = any || passes[std::min(j, frames - 1)];
            if (any) {
                t = k;
                continue;
            }
            // Widens the region by e on each side, clipped at 0, at the last frame and at p. At
            // 44100 Hz a lone click at 20000 closes at k = 20001 and repairs frames 19985..20015.
            const uint64_t lo = std::max(s < e ? 0 : s - e, p);
            const uint64_t hi = std::min(t + e, frames - 1);
            for (uint64_t m = lo; m <= hi; ++m) {
                // Only samples above their local RMS change. The gain puts them exactly targetDb
                // from it: a sample 19 dB up with a target of -14 is scaled by 10^(-33/20). The
                // gain is positive, so the sign is kept.
                if (level[m] > 0.0) x[2 * m + c] *= std::pow(10.0, (targetDb - level[m]) / 20.0);
            }
            // With clicks at 20000 and 20026 (a gap of l + 1), the first region ends at 20015. The
            // second would start at 20011, but p clips it to 20016.
            p = hi + 1;  // the next region starts after this one: nothing is repaired twice
            // The loop's ++k resumes the scan at hi + 1.
            k = hi;
            open = false;
        }
    }

    void run(Signal& x, double ccc, bool crackle) {
        log.push_back("<Info>  Pop-Click Removal");
        // With w >= frames there is no full window to slide, so 882 frames at 44100 Hz is already
        // too short.
        if (w >= frames) {
            log.push_back("<WARNING>  Track is too short to perform Pop-Click Removal");
            return;
        }
        Biquad lowPass{}, highPass{};
        // Coefficients exist only for 44100 and 96000 Hz; any other rate fails the expectation and
        // gets the 96000 set.
        if (rate == 44100.0) {
            lowPass = {0.016818728901948, 0.033637457803895, 0.016818728901948, 1.60105229772851,
                       -0.668327213336304};
            highPass = {0.817344877766205, -1.63468975553241, 0.817344877766205, 1.60105229772851,
                        -0.668327213336304};
        } else {
            EXPECT_EQ(rate, 96000.0);
            lowPass = {0.003916076683699, 0.007832153367399, 0.003916076683699, 1.81531791567421,
                       -0.830982222409013};
            highPass = {0.911575034520807, -1.82315006904161, 0.911575034520807, 1.81531791567421,
                        -0.830982222409013};
        }
        Signal low;
        // Crackle mode keeps the low band of the unrepaired input, filtered with the flag false
        // and then true, before any repair is made.
        if (crackle) {
            low = x;
            test::biquadBoth(low, lowPass, false);
            test::biquadBoth(low, lowPass, true);
        }
        char line[200];
        // A ccc of 20 or more skips the first pass, so the 96000 Hz case with ccc 20 sits on the
        // boundary.
        if (ccc < 20.0) {
            std::vector<double> level[2];
            // Both channels' levels and log lines are produced before either channel is repaired,
            // which fixes the order the routine's log must match.
            for (int c = 0; c < 2; ++c) {
                const std::vector<double> rms = localRms(squaresOf(x, c));
                level[c].resize(frames);
                uint64_t count = 0;
                for (uint64_t n = 0; n < frames; ++n) {
                    level[c][n] = levelDb(x[2 * n + c], rms[n]);
                    if (level[c][n] > 16.0) ++count;
                }
                std::snprintf(
                    line, sizeof line,
                    "<Info>  Pop/click pass 1 : channel = %d, samples over threshold = %lu (%.6f%%)", c,
                    static_cast<unsigned long>(count), 100.0 * count / frames);
                log.push_back(line);
            }
            for (int c = 0; c < 2; ++c) {
                std::vector<bool> passes(frames);
                for (uint64_t n = 0; n < frames; ++n) passes[n] = level[c][n] > 16.0;
                scan(x, c, passes, level[c], -14.0);
            }
        }
        // Half of left minus right, taken after the first pass. A click alike in both channels
        // cancels here, so the second pass alone cannot find it.
        std::vector<double> d(frames);
        for (uint64_t n = 0; n < frames; ++n) d[n] = (x[2 * n] - x[2 * n + 1]) * 0.5;
        std::vector<double> b[2], v[2];
        for (int c = 0; c < 2; ++c) {
            // The RMS is recomputed from the signal the first pass left, and the difference is
            // measured against each channel's own RMS.
            const std::vector<double> rms = localRms(squaresOf(x, c));
            b[c].resize(frames);
            v[c].resize(frames);
            uint64_t count = 0;
            for (uint64_t n = 0; n < frames; ++n) {
                b[c][n] = levelDb(x[2 * n + c], rms[n]);
                v[c][n] = levelDb(d[n], rms[n]);
                if (v[c][n] > 9.0 && b[c][n] > 14.0) ++count;
            }
            std::snprintf(line, sizeof line,
                          "<Info>  Pop/click pass 2 : channel = %d, samples over threshold = %lu (%.3f%%)", c,
                          static_cast<unsigned long>(count), 100.0 * count / frames);
            log.push_back(line);
        }
        for (int c = 0; c < 2; ++c) {
            std::vector<bool> passes(frames);
            // A frame passes only when the channel stands 14 dB and the difference 9 dB over the
            // RMS. Samples the first pass set to -14 dB fall far short of this, so they are not
            // repaired again.
            for (uint64_t n = 0; n < frames; ++n) passes[n] = b[c][n] > 14.0 && v[c][n] > 9.0;
            scan(x, c, passes, b[c], -16.0);
        }
        // Only the repaired signal's high band is kept and added to the unrepaired low band, so
        // repairs in the low band never reach the output.
        if (crackle) {
            test::biquadBoth(x, highPass, false);
            test::biquadBoth(x, highPass, true);
            for (size_t i = 0; i < x.size(); ++i) x[i] = low[i] + x[i];
        }
    }
};

TEST(PopClick, MatchesTheMethodOnANeedleDropWithinOneLsb) {
    struct Case {
        double rate, ccc;
        bool crackle;
    };
    // ccc 25 and 20 skip the first pass. The crackle cases pass popClick false, so exactly one
    // mode is on.
    for (const Case& c : {Case{44100.0, 0.0, false}, Case{44100.0, 25.0, false}, Case{44100.0, 0.0, true},
                          Case{96000.0, 3.0, false}, Case{96000.0, 20.0, true}}) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.crackle ? " crackle" : " pop/click") + " ccc " +
                     std::to_string(c.ccc));
        const test::NeedleDrop drop = test::needleDrop(c.rate, 1.5);
        Job j(drop.frames, c.rate, c.ccc);
        platform::ScopedMemoryLog log;
        Signal x = drop.dirty;
        ASSERT_TRUE(PopClick_Crackle(j.job, x.data(), !c.crackle, c.crackle));
        Reference reference(c.rate, drop.frames);
        Signal expected = drop.dirty;
        reference.run(expected, c.ccc, c.crackle);
        // Samples may differ from the reference by at most 1.0, while the log must match line for
        // line, down to the digits of the percentages.
        EXPECT_LE(test::maxAbsDifference(x, expected), 1.0);
        EXPECT_EQ(log.lines(), reference.log);
        EXPECT_EQ(j.job.text(Column::state), "Pop-Click Removal...");
        EXPECT_EQ(j.job.text(Column::progress), "100%");
        EXPECT_EQ(j.job.error, 0);
    }
}

// ---- Measured on the synthetic needle-drop --------------------------------------------------

TEST(PopClick, RemovesTheNeedleDropsClicksAndNothingElse) {
    struct Case {
        double rate, ccc;
        int minimumRemoved[3];  // per cent, by peak class
    };
    // The test asks for 16 dB (first pass) or 14 dB (second) above the local RMS: a −1 dBFS
    // click stands 19 dB above this programme, a −3 dBFS one 17 dB, so the programme's own
    // sample under it decides some of those; −6 dBFS is out of reach. Without the first pass
    // clicks alike in both channels (a quarter of them) have no difference signal and stay.
    for (const Case& c : {Case{44100.0, 0.0, {90, 70, 0}}, Case{96000.0, 0.0, {90, 70, 0}},
                          Case{44100.0, 25.0, {65, 50, 0}}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " ccc " + std::to_string(c.ccc));
        const test::NeedleDrop drop = test::needleDrop(c.rate, 10.0);
        Job j(drop.frames, c.rate, c.ccc);
        Signal out = drop.dirty;
        ASSERT_TRUE(PopClick_Crackle(j.job, out.data(), true, false));
        // This is e, 15 frames at 44100 Hz, the margin scoreRepair allows around each click for
        // changed samples.
        const uint64_t extension = static_cast<uint64_t>(c.rate * 0.00035);
        const test::RepairScore s = test::scoreRepair(drop, out.data(), extension);
        std::printf("  %.1f kHz, ccc %2.0f dB, %zu clicks: removed (residual energy)", c.rate / 1000.0, c.ccc,
                    drop.clicks.size());
        for (int k = 0; k < 3; ++k) {
            std::printf(", at %.0f dBFS %d/%d (%.1f dB)", test::kClickPeaksDbfs[k], s.removed[k], s.clicks[k],
                        s.residualDb(k));
        }
        std::printf("\n");
        // Compared as 100 * removed >= minimum * clicks, with no division, so a peak class with no
        // clicks still passes.
        for (int k = 0; k < 3; ++k) EXPECT_GE(100 * s.removed[k], c.minimumRemoved[k] * s.clicks[k]) << k;
        EXPECT_EQ(s.changedFarFromClicks, 0u) << "samples farther than the extension from any click changed";
    }
}

// Crackle mode repairs only above 2 kHz: what it changes lies there, while pop/click removal
// also takes the clicks' low frequencies.
TEST(PopClick, CrackleModeKeepsTheLowBand) {
    const test::NeedleDrop drop = test::needleDrop(44100.0, 4.0);
    auto lowShare = [&](bool crackle) {
        // ccc 0, so both passes run in either mode.
        Job j(drop.frames, 44100.0, 0.0);
        Signal out = drop.dirty;
        EXPECT_TRUE(PopClick_Crackle(j.job, out.data(), !crackle, crackle));
        Signal change(out.size()), low;
        for (size_t i = 0; i < out.size(); ++i) change[i] = out[i] - drop.dirty[i];
        low = change;
        // Two rounds of the low-pass, each with the flag false and then true: four filter runs
        // over the change.
        for (int pass = 0; pass < 2; ++pass) {
            test::biquadBoth(low, test::butterworthLowPass(1000.0, 44100.0, 0.7071), false);
            test::biquadBoth(low, test::butterworthLowPass(1000.0, 44100.0, 0.7071), true);
        }
        double energyLow = 0.0, energy = 0.0;
        // Away from the track's ends, where the band split has its own start-up.
        for (size_t i = 2 * 4410; i + 2 * 4410 < out.size(); ++i)
            energyLow += low[i] * low[i], energy += change[i] * change[i];
        // The share of the change's energy below 1 kHz, in dB: -30 dB means a thousandth of it.
        return 10.0 * std::log10(energyLow / energy);
    };
    const double popClick = lowShare(false), crackle = lowShare(true);
    std::printf("  change below 1 kHz: pop/click %.1f dB, crackle %.1f dB of all the change\n", popClick,
                crackle);
    // Pop/click removal must put more than -15 dB of its change below 1 kHz; crackle mode must
    // stay under -30 dB.
    EXPECT_GT(popClick, -15.0);
    EXPECT_LT(crackle, -30.0);
}

// ---- Edge cases ----------------------------------------------------------------------------

// A single full-scale impulse in quiet music: the samples from E before to E after it that
// lie above the local RMS end 14 dB below it; everything else is untouched.
TEST(PopClick, RepairsARegionAroundAnImpulse) {
    struct Case {
        const char* name;
        double ccc;
        bool bothAlike;
        bool repaired;
    };
    const Case cases[] = {
        {"one channel, first pass", 0.0, false, true},
        {"one channel, second pass only", 30.0, false, true},
        {"both channels alike, first pass", 0.0, true, true},
        {"both channels alike, no difference signal for the second pass", 30.0, true, false},
    };
    // kE and kW are e and w at 44100 Hz.
    constexpr uint64_t kFrames = 44100, kAt = 20000, kE = 15, kW = 882;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal x(2 * kFrames);
        test::Lcg random(21);
        for (double& v : x) v = std::round(1e6 * random.uniform());  // about −23 dBFS RMS
        // Alike in both channels around the impulse, so that the frames are mono there too.
        if (c.bothAlike) {
            // Makes 100 frames on each side of the impulse alike, more than e, so the whole
            // repaired region is mono.
            for (uint64_t n = kAt - 100; n < kAt + 100; ++n) x[2 * n + 1] = x[2 * n];
        }
        x[2 * kAt] = kFullScale24 - 1.0;
        if (c.bothAlike) x[2 * kAt + 1] = kFullScale24 - 1.0;
        Job j(kFrames, 44100.0, c.ccc);
        Signal out = x;
        ASSERT_TRUE(PopClick_Crackle(j.job, out.data(), true, false));
        for (uint64_t n = 0; n < kFrames; ++n) {
            for (int ch = 0; ch < 2; ++ch) {
                const uint64_t i = 2 * n + ch;
                const bool clickChannel = ch == 0 || c.bothAlike;
                // Outside kAt ± kE, in the channel without the impulse, or in the case that is not
                // repaired, samples must be bit-identical.
                if (!c.repaired || !clickChannel || n + kE < kAt || n > kAt + kE) {
                    ASSERT_EQ(out[i], x[i]) << "frame " << n << " channel " << ch;
                    continue;
                }
                // The window around frame n, as the method places it.
                const uint64_t first = n - kW / 2 + 1;
                double sum = 0.0;
                for (uint64_t m = first; m < first + kW; ++m) sum += x[2 * m + ch] * x[2 * m + ch];
                const double rms = std::sqrt(sum / kW);
                // The target is -14 dB when the first pass runs (ccc below 20) and -16 dB when
                // only the second does.
                const double target =
                    (c.ccc < 20.0 ? std::pow(10.0, -14.0 / 20.0) : std::pow(10.0, -16.0 / 20.0)) * rms;
                // Samples at or below the RMS have a level of at most 0 dB, which the scan skips.
                if (std::abs(x[i]) > rms) {
                    ASSERT_NEAR(std::abs(out[i]), target, 1e-6) << "frame " << n;
                    ASSERT_EQ(std::signbit(out[i]), std::signbit(x[i]));
                } else {
                    ASSERT_EQ(out[i], x[i]) << "frame " << n;
                }
            }
        }
    }
}

// Clicks closer than the look-ahead make one region; further apart, two, and the second
// never goes back over what the first repaired.
TEST(PopClick, JoinsNearbyClicksAndRepairsEachSampleOnce) {
    // kE and kL are e and l at 44100 Hz.
    constexpr uint64_t kFrames = 44100, kAt = 20000, kE = 15, kL = 25;
    // Gaps of l - 1 and l + 1 sit on either side of joining. With 2e, the second region's
    // extension would overlap the first and p clips it to start right after; 2e + 5 leaves
    // unrepaired frames between the two.
    for (uint64_t gap : {kL - 1, kL + 1, 2 * kE, 2 * kE + 5}) {
        SCOPED_TRACE(gap);
        Signal x(2 * kFrames);
        test::Lcg random(22);
        for (double& v : x) v = std::round(1.2e6 * random.uniform());
        x[2 * kAt] = kFullScale24 - 1.0;
        // The second click has the opposite sign; both clicks are in channel 0 only.
        x[2 * (kAt + gap)] = -(kFullScale24 - 1.0);
        Job j(kFrames, 44100.0, 0.0);
        Signal out = x;
        ASSERT_TRUE(PopClick_Crackle(j.job, out.data(), true, false));
        uint64_t first = kFrames, last = 0, repaired = 0;
        double smallest = INFINITY, largest = 0.0;
        for (uint64_t n = 0; n < kFrames; ++n) {
            // Only channel 0 is checked, and a sample counts as repaired only if it changed.
            if (out[2 * n] == x[2 * n]) continue;
            first = std::min(first, n), last = std::max(last, n);
            ++repaired;
            smallest = std::min(smallest, std::abs(out[2 * n]));
            largest = std::max(largest, std::abs(out[2 * n]));
        }
        EXPECT_GE(first, kAt - kE);
        EXPECT_LE(last, kAt + gap + kE);
        EXPECT_GT(repaired, 4u);
        // Each repaired sample sits at the target of its own RMS; the RMS varies little over
        // the region, so a sample repaired twice (at the target's target) would stand out.
        EXPECT_GT(smallest, 0.8 * largest);
    }
}

TEST(PopClick, LeavesATrackOfOneWindowOrLessUnchanged) {
    for (uint64_t frames : {0ull, 1ull, 881ull, 882ull, 883ull}) {
        SCOPED_TRACE(frames);
        // programme needs at least one frame; the buffer is then cut to 2 * frames samples, which
        // is empty for 0 frames.
        Signal x = test::programme(frames == 0 ? 1 : frames, 44100.0, -20.0, 1);
        x.resize(2 * frames);
        if (frames > 2) x[frames] = kFullScale24 - 1.0;  // a click in the middle
        Job j(frames, 44100.0, 0.0);
        // Error is preset to 1 to show that the routine clears it even when it returns early.
        j.job.error = 1;
        platform::ScopedMemoryLog log;
        Signal out = x;
        ASSERT_TRUE(PopClick_Crackle(j.job, out.data(), true, false));
        EXPECT_EQ(j.job.error, 0);
        // w is 882 at 44100 Hz, so tracks of 882 frames or fewer only get the warning.
        const bool tooShort = frames <= 882;
        if (tooShort) {
            EXPECT_EQ(out, x);
            EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                       "<Info>  Pop-Click Removal",
                                       "<WARNING>  Track is too short to perform Pop-Click Removal"}));
        } else {
            EXPECT_NE(out, x);
            // The banner plus one line per channel for each pass, since ccc 0 runs both passes.
            EXPECT_EQ(log.lines().size(), 5u);
        }
    }
}

// Digital silence, a lone click in silence, one LSB of noise, and loud music stopping dead:
// the local RMS may be zero or carry rounding from the music before; nothing may become NaN.
TEST(PopClick, SilenceAndNearSilenceStayFinite) {
    // Three seconds at 44100 Hz.
    constexpr uint64_t kFrames = 3 * 44100;
    Signal silence(2 * kFrames, 0.0), lone(2 * kFrames, 0.0), lsb(2 * kFrames);
    lone[2 * 50000] = kFullScale24 - 1.0;
    test::Lcg random(8);
    for (double& v : lsb) v = std::round(random.uniform());
    Signal stop = test::programme(kFrames, 44100.0, -3.0, 2);
    // Zeroes the second half of the interleaved buffer, that is, every frame from kFrames / 2 on.
    for (uint64_t i = kFrames; i < 2 * kFrames; ++i) stop[i] = 0.0;
    for (const Signal* source : {&silence, &lone, &lsb, &stop}) {
        for (bool crackle : {false, true}) {
            Job j(kFrames, 44100.0, 0.0);
            platform::ScopedMemoryLog log;
            Signal out = *source;
            ASSERT_TRUE(PopClick_Crackle(j.job, out.data(), !crackle, crackle));
            EXPECT_TRUE(test::allFinite(out));
            if (source == &silence) {
                EXPECT_EQ(out, *source);
            }
            if (source == &stop && !crackle) {
                // Checked from 882 frames past the stop, where the window holds only silence;
                // pop/click mode must leave these zeros as they are.
                for (uint64_t i = kFrames + 2 * 882; i < 2 * kFrames; ++i) ASSERT_EQ(out[i], 0.0);
            }
            for (const std::string& line : log.lines())
                EXPECT_EQ(line.find("nan"), std::string::npos) << line;
        }
    }
    // The click in silence is brought down; its silent neighbours stay silent.
    Job j(kFrames, 44100.0, 0.0);
    Signal out = lone;
    ASSERT_TRUE(PopClick_Crackle(j.job, out.data(), true, false));
    // The click must fall below 1% of its original height.
    EXPECT_LT(std::abs(out[2 * 50000]), 0.01 * lone[2 * 50000]);
    EXPECT_EQ(out[2 * 50001], 0.0);
}

TEST(PopClick, FailsCleanlyWithoutMemory) {
    const test::NeedleDrop drop = test::needleDrop(44100.0, 1.0);
    for (size_t limit : {size_t{1000}, size_t{60000}}) {  // no flag bytes; flags but no low band
        SCOPED_TRACE(limit);
        Job j(drop.frames, 44100.0, 0.0);
        platform::ScopedMemoryLog log;
        Signal out = drop.dirty;
        // The limit is lifted straight after the call, so the expectations below can allocate
        // freely.
        setAllocationLimitForTesting(limit);
        // Crackle mode, which also needs the copy of the low band.
        const bool ok = PopClick_Crackle(j.job, out.data(), false, true);
        setAllocationLimitForTesting(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(j.job.error, kErrorMemory);
        // On failure the buffer must be left exactly as it was given.
        EXPECT_EQ(out, drop.dirty);
        EXPECT_EQ(log.lines().back(), "<ERROR> Memory allocation");
    }
}

TEST(PopClick, StopsWhenCancelled) {
    const test::NeedleDrop drop = test::needleDrop(44100.0, 1.0);
    Job j(drop.frames, 44100.0, 0.0);
    // Cancellation is requested before the call, so the routine must stop without touching the
    // samples.
    j.job.requestCancel();
    Signal out = drop.dirty;
    EXPECT_FALSE(PopClick_Crackle(j.job, out.data(), true, false));
    EXPECT_EQ(j.job.error, kErrorCancelled);
    EXPECT_EQ(out, drop.dirty);
}

TEST(PopClick, RaisesItsAssertions) {
    // Returns the assertion text, or an empty string when none is raised; any other exception
    // propagates.
    auto assertionOf = [](double rate, bool popClick, bool crackle) -> std::string {
        Job j(100000, rate, 0.0);
        // 200000 samples, that is 100000 stereo frames, matching the job's length.
        Signal x(200000, 0.0);
        try {
            PopClick_Crackle(j.job, x.data(), popClick, crackle);
        } catch (const platform::AssertionError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(assertionOf(44100.0, false, false),
              "bPopClickRemoval or bCrackleRemoval must be set in PopClick_Crackle");
    EXPECT_EQ(assertionOf(300000.0, true, false), "Buffer overrun failure in PopClick_Crackle");
    // Both modes at once at 96000 Hz raise no assertion.
    EXPECT_EQ(assertionOf(96000.0, true, true), "");
}

}  // namespace
}  // namespace quiramo
