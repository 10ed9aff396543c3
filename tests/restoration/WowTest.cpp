// Wow detection, locking and correction, step by step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "restoration/Wow.h"

namespace quiramo {
namespace {

// Keeps, in order, the log lines that start with prefix; rfind from position 0 can only match at
// the start.
std::vector<std::string> matching(const platform::ScopedMemoryLog& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// Whole-line match, unlike matching.
bool logged(const platform::ScopedMemoryLog& log, const std::string& line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::unique_ptr<AudioFile> makeJob(uint64_t frames, double rate) {
    auto job = std::make_unique<AudioFile>("side.wav", false, false);
    // The track length is narrowed to 32 bits here.
    job->dstFrames = static_cast<uint32_t>(frames);
    job->dstFrameRate = rate;
    return job;
}

// Returns by value, so a failed allocation is reported with EXPECT rather than ending the helper.
SampleBuffer bufferOf(const std::vector<double>& v) {
    SampleBuffer b;
    EXPECT_TRUE(b.allocate(v.size()));
    std::copy(v.begin(), v.end(), b.begin());
    return b;
}

std::vector<double> contents(const SampleBuffer& b) {
    return {b.begin(), b.end()};
}

// ---- Correction: edge cases -------------------------------------------------------------------

// What a correction is expected to do, as edits of the list of source frames: a frame
// repeated or left out.
struct Edit {
    // Index in the list of source frames; repeat true inserts a second copy there, false removes
    // that frame.
    uint64_t frame;
    bool repeat;
};

struct CorrectionCase {
    const char* name;
    uint64_t frames;
    std::vector<std::pair<uint64_t, double>> control;  // frame, value; 0 elsewhere
    double sway, startDiameter, stopDiameter;
    std::vector<Edit> edits;
    // The total of extra frames the stage is expected to log.
    long total;  // S
    // Adds a repeat for each of the 441 frames of the first chunk, too many to list in the case.
    bool doublesFirstChunk = false;
};

TEST(WowCorrectFromControl, WholeFramesPerChunk) {
    // 44.1 kHz: chunks of 441 frames. 1864 frames = four whole chunks and one of 100.
    const uint64_t F = 1864;
    // Each expectation follows the per-chunk rule of the reference test below, lround(441 · sway ·
    // control / diameter), with the control read at the chunk's first frame. Control 3 at frame
    // 441 with sway 1 and diameter 441 gives three repeats, at 441 + k · 441 / 3 = 441, 588 and
    // 735. ±0.5 round to ±1, and 1864 = 4 · 441 + 100 leaves a partial chunk. In the "sway beyond
    // the diameter" case, 441 · 2 / 1 = 882 is expected to stop at 441, every frame of chunk 0
    // repeated.
    const CorrectionCase cases[] = {
        {"control 0 at every chunk start (values between are not read)",
         F,
         {{1, 1.0}, {442, -1.0}},
         1,
         441,
         441,
         {},
         0},
        {"sway 0", F, {{0, 1.0}, {441, 1.0}, {882, -1.0}}, 0, 441, 441, {}, 0},
        {"a single extra frame repeats the chunk's first frame",
         F,
         {{441, 1.0}},
         1,
         441,
         441,
         {{441, true}},
         1},
        {"a single frame fewer leaves out the chunk's first frame",
         F,
         {{441, -1.0}},
         1,
         441,
         441,
         {{441, false}},
         -1},
        {"three extra frames spread over the chunk",
         F,
         {{441, 3.0}},
         1,
         441,
         441,
         {{441, true}, {588, true}, {735, true}},
         3},
        {"halves round away from zero",
         F,
         {{882, 0.5}, {1323, -0.5}},
         1,
         441,
         441,
         {{882, true}, {1323, false}},
         0},
        {"the last partial chunk is left alone", F, {{1764, 1.0}}, 1, 441, 441, {}, 0},
        {"a whole last chunk is corrected", 2205, {{1764, 1.0}}, 1, 441, 441, {{1764, true}}, 1},
        // 1000 mm down to 500 over five chunks: 441/1000 rounds to 0, 441/700 to 1.
        {"the diameter shrinks chunk by chunk", F, {{0, 1.0}, {1323, 1.0}}, 1, 1000, 500, {{1323, true}}, 1},
        {"a sway beyond the diameter at most doubles a chunk", F, {{0, 1.0}}, 2, 1, 1, {}, 441, true},
        {"diameters of 0 correct nothing", F, {{0, 1.0}, {441, -1.0}}, 1, 0, 0, {}, 0},
    };
    for (const CorrectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(c.frames, 44100.0);
        job->tonearmSwayWow = c.sway;
        job->startDiameterWow = c.startDiameter;
        job->stopDiameterWow = c.stopDiameter;
        // Frame n holds n + 1 on the left and −(n + 1) on the right, so each output value names
        // its source frame and 0 can only be silence.
        std::vector<double> in(c.frames * 2);
        for (uint64_t n = 0; n < c.frames; ++n) {
            in[2 * n] = static_cast<double>(n + 1);
            in[2 * n + 1] = -static_cast<double>(n + 1);
        }
        std::vector<double> control(c.frames, 0.0);
        for (const auto& [frame, value] : c.control) control[frame] = value;

        // The expected frames: the source list edited from the back, cut or padded with
        // silence (-1) to the track's length.
        std::vector<long> source(c.frames);
        for (uint64_t n = 0; n < c.frames; ++n) source[n] = static_cast<long>(n);
        std::vector<Edit> edits = c.edits;
        if (c.doublesFirstChunk) {
            for (uint64_t n = 0; n < 441; ++n) edits.push_back({n, true});
        }
        // Applied from the highest frame down, so an insertion or removal never shifts an index
        // still to be used.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.frame > b.frame; });
        for (const Edit& e : edits) {
            const auto at = source.begin() + static_cast<long>(e.frame);
            if (e.repeat) {
                source.insert(at, static_cast<long>(e.frame));
            } else {
                source.erase(at);
            }
        }
        // Repeated frames push the tail past the track and are cut off. Removed frames leave a
        // shortfall, marked −1 and expected as zero output.
        source.resize(c.frames, -1);

        platform::ScopedMemoryLog log;
        SampleBuffer stereo = bufferOf(in);
        // The last argument is the control's stride in doubles: 1 for this mono track, 2 where the
        // control is interleaved.
        ASSERT_TRUE(WowCorrectFromControl(*job, stereo, control.data(), 1));
        EXPECT_EQ(job->text(Column::state), "Wow Correction...");
        EXPECT_TRUE(
            logged(log, "<Info>  Extra frames to add for wow correction = " + std::to_string(c.total)));
        const std::vector<double> out = contents(stereo);
        // The track keeps its length whatever the number of extra frames.
        ASSERT_EQ(out.size(), in.size());
        for (uint64_t n = 0; n < c.frames; ++n) {
            const double expected = source[n] < 0 ? 0.0 : static_cast<double>(source[n] + 1);
            if (out[2 * n] != expected || out[2 * n + 1] != -expected) {
                ADD_FAILURE() << "frame " << n << ": " << out[2 * n] << ", " << out[2 * n + 1]
                              << " instead of " << expected;
                // Stops at the first wrong frame, since after a misplaced edit every later frame
                // differs too.
                break;
            }
        }
    }
}

// ---- Correction: reference computation on programme-like audio -------------------------------------

// Decorrelated filtered noise plus tones, 24-bit scale.
std::vector<double> programme(uint64_t frames, double rate) {
    // Fixed seed, so every run sees the same audio.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(frames * 2);
    double lowL = 0.0, lowR = 0.0;
    for (uint64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // One-pole smoothing of noise, 0.9 of the last value plus 0.1 of a new draw, per channel:
        // slow, decorrelated low-frequency content.
        lowL = 0.9 * lowL + 0.1 * u(gen);
        lowR = 0.9 * lowR + 0.1 * u(gen);
        const double tones = 0.2 * std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                             0.1 * std::sin(2.0 * std::numbers::pi * 3150.0 * t);
        v[2 * n] = 8388608.0 * (0.3 * lowL + 0.05 * u(gen) + tones);
        // The right channel carries the tones at 0.8, so the channels also differ in level.
        v[2 * n + 1] = 8388608.0 * (0.3 * lowR + 0.05 * u(gen) + 0.8 * tones);
    }
    return v;
}

TEST(WowCorrectFromControl, MatchesTheEquationsOnProgramme) {
    const double rate = 44100.0;
    // 176523 frames: 400 whole 441-frame chunks and one of 123.
    const uint64_t F = 4 * 44100 + 123;
    const double sway = 3.0, start = 300.0, stop = 120.0;
    auto job = makeJob(F, rate);
    job->tonearmSwayWow = sway;
    job->startDiameterWow = start;
    job->stopDiameterWow = stop;
    const std::vector<double> in = programme(F, rate);
    // A given control track in channel 0: a slow swing with some second harmonic. Channel 1
    // holds something else, which must not be read.
    std::vector<double> control(F * 2);
    for (uint64_t n = 0; n < F; ++n) {
        const double t = static_cast<double>(n) / rate;
        control[2 * n] = 0.8 * std::sin(2.0 * std::numbers::pi * 0.75 * t) +
                         0.3 * std::sin(2.0 * std::numbers::pi * 1.5 * t);
        // −5 in channel 1 would give a very different correction if it were read instead of
        // channel 0.
        control[2 * n + 1] = -5.0;
    }

    // Reference: chunk length, count and remainder; diameter, control and extra frames per
    // chunk; then every frame written at its offset, the stuff frames twice or not at all.
    const uint64_t W = static_cast<uint64_t>(rate * 0.01);
    // 401 chunks here; the partial one still counts in the diameter step.
    const uint64_t chunks = (F + W - 1) / W;
    const uint64_t Q = F % W;
    const double delta = (start - stop) / static_cast<double>(chunks);
    std::vector<long> extra(chunks);
    long S = 0;
    for (uint64_t j = 0; j < chunks; ++j) {
        const double d = start - static_cast<double>(j) * delta;
        // The control is read at each chunk's first frame, with stride 2.
        const double s = control[2 * j * W];
        // At 300 mm the scale is 441 · 3 / 300 = 4.41 frames per unit of control; at 120 mm it
        // grows to about 11.
        extra[j] = std::lround(static_cast<double>(W) * sway * s / d);
        // A partial last chunk gets no extra frames.
        if (j == chunks - 1 && Q != 0) extra[j] = 0;
        S += extra[j];
    }
    // Sized for the longest output; writes past F land in the spare room and are not compared.
    std::vector<double> ref(2 * (F + static_cast<uint64_t>(std::max(S, 0L))), 0.0);
    // Running offset from input frame to output frame: +1 after each repeated frame, −1 after each
    // dropped one.
    long g = 0;
    for (uint64_t j = 0; j < chunks; ++j) {
        std::set<uint64_t> positions;
        const long m = std::labs(extra[j]);
        for (long k = 0; k < m; ++k)
            positions.insert(j * W + static_cast<uint64_t>(k) * W / static_cast<uint64_t>(m));
        for (uint64_t f = j * W; f < std::min((j + 1) * W, F); ++f) {
            const auto o = static_cast<uint64_t>(static_cast<long>(f) + g);
            if (extra[j] != 0 && positions.count(f) != 0) {
                if (extra[j] > 0) {
                    // The repeated frame fills both o and o + 1.
                    for (uint64_t c = 0; c < 2; ++c) ref[2 * o + c] = ref[2 * (o + 1) + c] = in[2 * f + c];
                    ++g;
                } else {
                    // The dropped frame is written nowhere.
                    --g;
                }
            } else {
                for (uint64_t c = 0; c < 2; ++c) ref[2 * o + c] = in[2 * f + c];
            }
        }
    }
    // Each edit moves g by one in the direction of its sign, so g ends at the total.
    ASSERT_EQ(g, S);
    ASSERT_NE(S, 0);  // the case moves the tail

    platform::ScopedMemoryLog log;
    SampleBuffer stereo = bufferOf(in);
    ASSERT_TRUE(WowCorrectFromControl(*job, stereo, control.data(), 2));
    EXPECT_TRUE(logged(log, "<Info>  Extra frames to add for wow correction = " + std::to_string(S)));
    const std::vector<double> out = contents(stereo);
    ASSERT_EQ(out.size(), 2 * F);
    double worst = 0.0;
    for (uint64_t i = 0; i < 2 * F; ++i) worst = std::max(worst, std::fabs(out[i] - ref[i]));
    // Within one unit of the 24-bit scale at every sample of both channels.
    EXPECT_LE(worst, 1.0);
}

// ---- Locking on hand-made crossings ---------------------------------------------------------------

// 1500 frames per second at 45 rpm: half a revolution is H = 1000 frames.
constexpr double kLockRate = 1500.0;
// Speed code for 45 rpm: 0.75 revolutions per second at 1500 frames per second.
constexpr int k45 = 2;

// A control that changes sign at exactly these frames (±1, starting with the given sign).
std::vector<double> squareWave(uint64_t frames, const std::vector<uint64_t>& crossings, bool startPositive) {
    std::vector<double> v(frames);
    bool positive = startPositive;
    size_t next = 0;
    for (uint64_t n = 0; n < frames; ++n) {
        // The sign flips on the crossing frame itself. Crossings must be ascending, since the scan
        // only ever compares against the next one.
        if (next < crossings.size() && crossings[next] == n) {
            positive = !positive;
            ++next;
        }
        v[n] = positive ? 1.0 : -1.0;
    }
    return v;
}

// With the default, the first crossing sits half a spacing of 1000 in.
std::vector<uint64_t> regular(size_t count, uint64_t spacing, uint64_t first = 500) {
    std::vector<uint64_t> z(count);
    for (size_t k = 0; k < count; ++k) z[k] = first + k * spacing;
    return z;
}

struct Lock {
    bool locked = false;
    int warning = 0;
    std::vector<double> output;  // two channels
};

Lock lock(const std::vector<uint64_t>& crossings, bool startPositive, uint64_t frames) {
    auto job = makeJob(frames, kLockRate);
    job->rotationalSpeedWow = k45;
    // Two channels, as the detector hands the control over; only channel 0 is read.
    const std::vector<double> wave = squareWave(frames, crossings, startPositive);
    std::vector<double> control(frames * 2, 0.0);
    for (uint64_t n = 0; n < frames; ++n) control[2 * n] = wave[n];
    Lock l;
    l.output.assign(frames * 2, 0.0);
    // Stride 2, as the control is interleaved; channel 1 stays 0.
    l.locked = ControlSinWaveFit(*job, control.data(), l.output.data(), frames, 2);
    l.warning = job->warning;
    return l;
}

// Changes between positive and negative runs of channel 0; zeros (the arcs' ends) belong to
// neither.
size_t signChanges(const std::vector<double>& stereo) {
    size_t changes = 0;
    int last = 0;
    for (size_t n = 0; 2 * n < stereo.size(); ++n) {
        const double x = stereo[2 * n];
        const int sign = x > 0.0 ? 1 : x < 0.0 ? -1 : 0;
        // Zeros neither count nor reset the last sign, so +, 0, − is one change.
        if (sign == 0) continue;
        if (last != 0 && sign != last) ++changes;
        last = sign;
    }
    return changes;
}

TEST(ControlSinWaveFit, LocksRegularCrossingsAndDrawsHalfSineArcs) {
    // 21 crossings: the windows at 0 and 10 fit them all.
    const std::vector<uint64_t> z = regular(21, 1000);
    const uint64_t frames = 21000;
    platform::ScopedMemoryLog log;
    const Lock l = lock(z, true, frames);
    ASSERT_TRUE(l.locked);
    EXPECT_EQ(l.warning, 0);
    struct Probe {
        uint64_t frame;
        double value;
    };
    // The first crossing goes negative, so the arc after it is positive (the control's
    // opposite); the first arc reaches back to frame 0, the last one on to the end.
    const Probe probes[] = {{0, -1.0},    {250, -std::sqrt(0.5)},
                            {500, 0.0},   {1000, 1.0},
                            {2000, -1.0}, {2250, -std::sqrt(0.5)},
                            {19000, 1.0}, {20000, -1.0},
                            {20500, 0.0}, {20999, 1.0 * std::sin(std::numbers::pi * 499.0 / 1000.0)}};
    // Frame 250 lies a quarter spacing before the first crossing: −sin(π · 250 / 1000) = −√0.5.
    // Frame 20999 is 499 frames past the last crossing.
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.frame);
        EXPECT_NEAR(l.output[2 * p.frame], p.value, 1e-12);
        // Both output channels carry the same arc.
        EXPECT_EQ(l.output[2 * p.frame + 1], l.output[2 * p.frame]);
    }
    // One sign change per crossing, so the arcs keep every crossing.
    EXPECT_EQ(signChanges(l.output), z.size());
    EXPECT_EQ(matching(log, "<Info> Wow! zero origin change (add)").size(), 11u);
    EXPECT_TRUE(logged(log, "<Info> Wow! zero origin change (add) 0      : 500.000000"));
    // The logged value is the control's sign after the crossing: it starts positive, so crossing 0
    // turns it to −1 and crossing 1 back to +1.
    EXPECT_TRUE(logged(log, "<Info> Wow! zero origin change 0      : 500       : -1.000000"));
    EXPECT_TRUE(logged(log, "<Info> Wow! zero origin change 1      : 1500      : 1.000000"));
}

struct RogueCase {
    const char* name;
    std::vector<uint64_t> crossings;
    // Indices into crossings, as the stage numbers them in its log.
    std::vector<size_t> logged;  // indices logged as rogue
    std::vector<uint64_t> kept;  // crossings left for the fit
};

// Sorting keeps the crossings ascending, as squareWave needs.
std::vector<uint64_t> with(std::vector<uint64_t> z, std::initializer_list<uint64_t> extra) {
    z.insert(z.end(), extra);
    std::sort(z.begin(), z.end());
    return z;
}

TEST(ControlSinWaveFit, RemovesRoguePointsInPairsOrAtTheEnds) {
    // Crossings at 500, 1500, …, 22500, indices 0 to 22.
    const std::vector<uint64_t> base = regular(23, 1000);
    // In the sorted lists, 5950 and 6050 become indices 6 and 7, 6000 becomes 6, 400 becomes 0,
    // and 22600 becomes 23.
    const RogueCase cases[] = {
        {"a dip across zero and back inside half a revolution goes", with(base, {5950, 6050}), {6, 7}, base},
        {"a lone early crossing keeps its flag and stays", with(base, {6000}), {6}, with(base, {6000})},
        {"a rogue first point goes alone", with(base, {400}), {0}, base},
        {"a rogue first point goes with the rogue run after it", with(base, {400, 450}), {0, 1}, base},
        {"a rogue last point goes", with(base, {22600}), {23}, base},
    };
    for (const RogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t frames = c.crossings.back() + 400;
        platform::ScopedMemoryLog log;
        const Lock l = lock(c.crossings, true, frames);
        ASSERT_TRUE(l.locked);
        const auto rogue = matching(log, "<Info> Wow! removed rogue point");
        ASSERT_EQ(rogue.size(), c.logged.size());
        for (size_t i = 0; i < rogue.size(); ++i) {
            // Only the prefix is checked, up to the start of the final number.
            EXPECT_EQ(rogue[i].rfind(platform::format("<Info> Wow! removed rogue point %-7lu: 1   : -0.",
                                                      static_cast<unsigned long>(c.logged[i])),
                                     0),
                      0u)
                << rogue[i];
        }
        EXPECT_EQ(signChanges(l.output), c.kept.size());
        if (c.kept != c.crossings) {
            // The same as a control that had only the kept crossings, with their signs.
            const size_t firstKept = static_cast<size_t>(
                std::find(c.crossings.begin(), c.crossings.end(), c.kept[0]) - c.crossings.begin());
            // The original control starts positive and flips at each crossing, so it is positive
            // before crossing i exactly when i is even. Dropping 400 leaves 500 first, at index 1,
            // so the clean control starts negative.
            const bool startPositive = firstKept % 2 == 0;  // crossing i of the original turns to (i odd)
            const Lock clean = lock(c.kept, startPositive, frames);
            ASSERT_TRUE(clean.locked);
            // Exact equality: the removed crossings leave no trace in the arcs.
            EXPECT_EQ(l.output, clean.output);
        }
    }
}

TEST(ControlSinWaveFit, FailsWhenTheFittedSpacingIsNotHalfARevolution) {
    struct SpacingCase {
        std::vector<uint64_t> crossings;
        bool locks;
    };
    // Half a revolution is 1000 frames. The cases put the edges of the accepted spacing between
    // 880 and 910 below it, and between 1100 and 1120 above it.
    const SpacingCase cases[] = {
        {regular(23, 880), false},
        {regular(23, 910), true},
        {regular(23, 1100), true},
        {regular(23, 1120), false},
        {{700}, false},  // one crossing: nothing to lock to
        {{}, false},
    };
    for (const SpacingCase& c : cases) {
        SCOPED_TRACE(c.crossings.size() > 1 ? c.crossings[1] - c.crossings[0] : c.crossings.size());
        // With no crossings the track is 1400 frames.
        const uint64_t frames = (c.crossings.empty() ? 1000 : c.crossings.back()) + 400;
        platform::ScopedMemoryLog log;
        const Lock l = lock(c.crossings, true, frames);
        EXPECT_EQ(l.locked, c.locks);
        // The warning flag and the warning line appear exactly when locking fails.
        EXPECT_EQ((l.warning & kWarningWowNotDetected) != 0, !c.locks);
        EXPECT_EQ(logged(log, "<WARNING> Cannot detect any Wow! to correct in ControlSinWaveFit"), !c.locks);
    }
}

TEST(ControlSinWaveFit, CrossFadesOverlappingWindows) {
    // Spacing 1000 up to crossing 14, 1040 after it: the windows at 0 and 10 fit different
    // lines, and crossings 10 to 20 move from the first towards the second.
    std::vector<uint64_t> z = regular(15, 1000);
    while (z.size() < 31) z.push_back(z.back() + 1040);
    const uint64_t frames = z.back() + 400;
    // Least-squares line of z[i] against i over [s, e), evaluated at k: slope from the normal
    // equations, intercept from the means.
    auto fit = [&](size_t s, size_t e, size_t k) {
        double si = 0, sz = 0, siz = 0, sii = 0;
        const double n = static_cast<double>(e - s);
        for (size_t i = s; i < e; ++i) {
            si += static_cast<double>(i);
            sz += static_cast<double>(z[i]);
            siz += static_cast<double>(i) * static_cast<double>(z[i]);
            sii += static_cast<double>(i) * static_cast<double>(i);
        }
        const double slope = (n * siz - si * sz) / (n * sii - si * si);
        return slope * static_cast<double>(k) + (sz - slope * si) / n;
    };
    platform::ScopedMemoryLog log;
    const Lock l = lock(z, true, frames);
    ASSERT_TRUE(l.locked);
    const auto mods = matching(log, "<Info> Wow! zero origin change (mod)");
    ASSERT_EQ(mods.size(), 10u);  // crossings 11 to 20; crossing 10 keeps the first fit (w = 0)
    for (size_t k = 11; k <= 20; ++k) {
        SCOPED_TRACE(k);
        const std::string& line = mods[k - 11];
        const std::string head =
            platform::format("<Info> Wow! zero origin change (mod) %-7lu: ", static_cast<unsigned long>(k));
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        // The weight rises by 0.1 per crossing: crossing 11 takes 0.1 of the second fit, crossing
        // 20 all of it.
        const double w = 0.1 * static_cast<double>(k - 10);
        // The window at 0 fits crossings 0 to 20, the one at 10 fits 10 to 30.
        const double expected = (1.0 - w) * fit(0, 21, k) + w * fit(10, 31, k);
        // atof reads the number that follows the fixed head.
        EXPECT_NEAR(std::atof(line.c_str() + head.size()), expected, 1e-5);
    }
}

// ---- Detection: against the chain written out loop by loop -------------------------------------------

struct Biquad {
    // The feedback terms c1 and c2 are added, so they carry the opposite sign of the usual a1 and
    // a2.
    double b0, b1, b2, c1, c2;
};

// One pass of a section over channel c, forward or backward, from `in` to `out`.
void biquadPass(const std::vector<double>& in, std::vector<double>& out, uint64_t frames, const Biquad& k,
                bool reverse) {
    for (uint64_t c = 0; c < 2; ++c) {
        // State starts at zero for each channel and each pass.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (uint64_t i = 0; i < frames; ++i) {
            // Reverse walks from the last frame down, which filters the track backwards.
            const uint64_t n = reverse ? frames - 1 - i : i;
            const double x = in[2 * n + c];
            const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 + k.c1 * y1 + k.c2 * y2;
            out[2 * n + c] = y;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
        }
    }
}

// Forward A→B... as the chain names them: fwd src→A, fwd A→B, rev B→A, rev A→B.
void fourPasses(std::vector<double>& a, std::vector<double>& b, uint64_t frames, const Biquad& k) {
    // Starts from b and ends in b, with a as the intermediate. Running two passes each way leaves
    // the combined response without phase shift.
    biquadPass(b, a, frames, k, false);
    biquadPass(a, b, frames, k, false);
    biquadPass(b, a, frames, k, true);
    biquadPass(a, b, frames, k, true);
}

std::vector<double> taps(const std::vector<double>& half) {
    std::vector<double> t = half;
    // With the 32 values given, this yields 63 taps, symmetric about tap 31.
    for (int k = 30; k >= 0; --k) t.push_back(half[static_cast<size_t>(k)]);
    return t;
}

void firPass(const std::vector<double>& in, std::vector<double>& out, uint64_t frames,
             const std::vector<double>& t) {
    std::fill(out.begin(), out.end(), 0.0);
    for (uint64_t c = 0; c < 2; ++c) {
        for (uint64_t n = 0; n < frames; ++n) {
            double acc = 0.0;
            // Causal: frames before the start count as zero and the output is not recentred, so
            // the 63 taps delay it by 31 frames.
            for (uint64_t k = 0; k < t.size() && k <= n; ++k) acc += t[k] * in[2 * (n - k) + c];
            out[2 * n + c] = acc;
        }
    }
}

void shrink(const std::vector<double>& in, std::vector<double>& out, uint64_t frames, uint64_t b) {
    for (uint64_t n = 0; n < frames; ++n) {
        // Output frame n takes input frame n · b; from ceil(frames / b) on, the track is zeroed.
        for (uint64_t c = 0; c < 2; ++c) out[2 * n + c] = n * b < frames ? in[2 * n * b + c] : 0.0;
    }
}

void stretch(const std::vector<double>& in, std::vector<double>& out, uint64_t frames, uint64_t b) {
    for (uint64_t c = 0; c < 2; ++c) {
        double value = 0.0, step = 0.0;
        for (uint64_t k = 0; k < frames; ++k) {
            if (k % b == 0) {
                const uint64_t j = k / b;
                value = in[2 * j + c];
                // out[b · j + r] = in[j] + r · (in[j + 1] − in[j]) / b. In the last block, where b
                // + k reaches frames, the value is held.
                step = b + k < frames ? (in[2 * (j + 1) + c] - value) / static_cast<double>(b) : 0.0;
            }
            out[2 * k + c] = value;
            value += step;
        }
    }
}

std::vector<double> referenceDetection(const std::vector<double>& source, uint64_t F, int speed) {
    // Speed 3 picks the other band, first-order and very-low coefficient sets and a difference
    // scale of 20 instead of 100, and it skips the second decimation.
    const bool disc78 = speed == 3;
    const Biquad band = disc78 ? Biquad{0.793159098357017, -1.58631819671403, 0.793159098357017,
                                        1.54307796944352, -0.629558423984544}
                               : Biquad{0.569006947223909, -1.13801389444782, 0.569006947223909,
                                        0.94276157849862, -0.333266210397016};
    const Biquad first = disc78 ? Biquad{0.565826248794, -0.565826248794, 0, 0.131652497587, 0}
                                : Biquad{0.40054381631, -0.40054381631, 0, 0.19891236738, 0};
    const Biquad envelope{2.67111726e-06, 5.34223452e-06, 2.67111726e-06, 1.99537130941332,
                          -0.995381993882358};
    const Biquad low48{1.5335995576e-05, 3.0671991152e-05, 1.5335995576e-05, 1.98889124687981,
                       -0.98895259086211};
    const Biquad veryLow = disc78 ? Biquad{0.99911168411239, -1.99822336822478, 0.99911168411239,
                                           1.99822257935761, -0.998224157091953}
                                  : Biquad{0.99964365346804, -1.99928730693608, 0.99964365346804,
                                           1.99928717999156, -0.9992874338806};
    const Biquad low1536{0.001832574276561, 0.003665148553122, 0.001832574276561, 1.88857143080641,
                         -0.895901727912657};
    const std::vector<double> firA =
        taps({0.006699365516731748, 0.007347107607759471, 0.008006363031916024, 0.008675168608114216,
              0.009351458797139346, 0.010033073381170298, 0.010717765966651159, 0.01140321329183338,
              0.012087025314391783, 0.012766756048431294, 0.013439915113952964, 0.014103979955499413,
              0.014756408680355994, 0.015394653460455553, 0.01601617443626003,  0.016618454055706326,
              0.017199011777372365, 0.017755419065279665, 0.01828531460483972,  0.01878641967824088,
              0.01925655365847393,  0.01969364962462191,  0.020095770188415327, 0.020461123799864585,
              0.020788082176540615, 0.02107520035238839,  0.02132124294536209,  0.021525226107056424,
              0.021686503928930984, 0.02180500932944109,  0.021882274776744166, 0.021932629440117923});
    const std::vector<double> firB =
        taps({0.003544687396639519, 0.004294036996623897,  0.005075318578574627, 0.005886013301876119,
              0.006723320987313506, 0.0075841689201054975, 0.008465223159091602, 0.009362902378893893,
              0.010273394253024124, 0.01119267436591963,   0.012116527620658095, 0.013040572086523953,
              0.013960285206548946, 0.014871032259465448,  0.015768096943080546, 0.016646713916770896,
              0.01750210310963586,  0.018329505567927472,  0.019124220581103198, 0.019881643790954917,
              0.0205973059542171,   0.021266911998447314,  0.02188637998886283,  0.022451879620391958,
              0.022959869887179372, 0.023407135717077778,  0.023790823746636193, 0.024108478550946503,
              0.024358084454341615, 0.024538134161683673,  0.024647847878079394, 0.024689413242809127});

    // b holds the source; each stage reads one of the two vectors and writes the other.
    std::vector<double> a(2 * F), b = source;
    fourPasses(a, b, F, band);
    biquadPass(b, a, F, first, false);
    biquadPass(a, b, F, first, true);
    // Full-wave rectification with a gain of 4.
    for (double& x : b) x = std::fabs(4.0 * x);
    biquadPass(b, a, F, envelope, false);
    biquadPass(a, b, F, envelope, true);
    for (uint64_t n = 0; n < F; ++n) {
        const double d =
            100.0 / (disc78 ? 5.0 : 1.0) * b[2 * n] - 100.0 / (disc78 ? 5.0 : 1.0) * b[2 * n + 1];
        b[2 * n] = b[2 * n + 1] = 4.0 * d;
    }
    firPass(b, a, F, firA);
    // Keeps every 48th frame; F48 = ceil(F / 48) frames carry data.
    shrink(a, b, F, 48);
    const uint64_t F48 = (F + 47) / 48;
    fourPasses(a, b, F48, low48);
    fourPasses(a, b, F48, veryLow);
    if (!disc78) {
        firPass(b, a, F48, firB);
        shrink(a, b, F48, 32);
        // Here the rate is 1/1536 of the original, over (F48 + 31) / 32 frames.
        fourPasses(a, b, (F48 + 31) / 32, low1536);
        stretch(b, a, F48, 32);
        // Copies the re-stretched low-rate track back into b for the final stretch.
        std::copy(a.begin(), a.begin() + static_cast<long>(2 * F48), b.begin());
    }
    stretch(b, a, F, 48);
    return a;
}

TEST(WowDetection, FollowsTheChainStepByStep) {
    // Not a multiple of 48 or of 1536: the low-rate tracks end in a partial frame.
    const uint64_t F = 3 * 44100 + 37;
    std::vector<double> source = programme(F, 44100.0);
    for (uint64_t n = 0; n < F; ++n)
        source[2 * n] *= 1.0 + 0.1 * std::sin(2.0 * std::numbers::pi * 0.7 * n / 44100.0);
    for (int speed : {1, 2, 3}) {
        SCOPED_TRACE(speed);
        auto job = makeJob(F, 44100.0);
        job->rotationalSpeedWow = speed;
        // Filled with arbitrary values, so any output that depended on leftover contents would
        // differ.
        std::vector<double> a(2 * F, 123.0), b(2 * F, -7.0);
        ASSERT_TRUE(WowDetection(*job, source.data(), a.data(), b.data()));
        EXPECT_EQ(job->text(Column::state), "Wow Detection...");
        const std::vector<double> ref = referenceDetection(source, F, speed);
        double peak = 0.0, worst = 0.0;
        for (uint64_t i = 0; i < 2 * F; ++i) {
            peak = std::max(peak, std::fabs(ref[i]));
            worst = std::max(worst, std::fabs(a[i] - ref[i]));
        }
        ASSERT_GT(peak, 0.0);
        // Relative to the peak, the difference must stay at rounding level.
        EXPECT_LE(worst, 1e-12 * peak);
    }
}

// ---- Failures -----------------------------------------------------------------------------------

TEST(WowCorrection, MemoryCancellationAndBadSettingsLeaveTheAudioAlone) {
    const uint64_t F = 44100;
    const std::vector<double> in = programme(F, 44100.0);
    struct FailureCase {
        const char* name;
        // In bytes, as the output-buffer test computes it; 0 lifts the limit.
        size_t allocationLimit;
        bool cancel;
        int speed;
        int error;
        const char* assertion;
    };
    const FailureCase cases[] = {
        {"working buffers out of reach", 1000, false, 1, kErrorMemory, nullptr},
        {"cancelled", 0, true, 1, kErrorCancelled, nullptr},
        {"rotational speed outside the enumeration", 0, false, 4, 0,
         "Unknown rotational speed 4 in WowDetection"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(F, 44100.0);
        job->rotationalSpeedWow = c.speed;
        // Cancellation is requested before the stage starts.
        if (c.cancel) job->requestCancel();
        SampleBuffer stereo = bufferOf(in);
        platform::ScopedMemoryLog log;
        // Set after the buffer is filled, so only the stage's own allocations are limited.
        setAllocationLimitForTesting(c.allocationLimit);
        if (c.assertion != nullptr) {
            try {
                WowCorrection(*job, stereo);
                ADD_FAILURE() << "no assertion";
            } catch (const platform::AssertionError& e) {
                EXPECT_STREQ(e.what(), c.assertion);
            }
        } else {
            EXPECT_FALSE(WowCorrection(*job, stereo));
        }
        // Lifted again so later cases and tests allocate freely.
        setAllocationLimitForTesting(0);
        EXPECT_EQ(job->error, c.error);
        EXPECT_EQ(logged(log, "<ERROR> Memory allocation"), c.error == kErrorMemory);
        // In every case, the buffer holds exactly the input.
        EXPECT_EQ(contents(stereo), in);
    }
}

TEST(WowCorrectFromControl, OutputBufferOutOfReachLeavesTheAudioAlone) {
    const uint64_t F = 4410;
    auto job = makeJob(F, 44100.0);
    job->tonearmSwayWow = 1.0;
    job->startDiameterWow = job->stopDiameterWow = 441.0;
    const std::vector<double> in = programme(F, 44100.0);
    // 4410 frames are ten whole chunks; with sway 1 and diameter 441, each chunk gets lround(441 ·
    // 1 · 1 / 441) = 1 extra frame.
    const std::vector<double> control(F, 1.0);  // one extra frame per chunk
    SampleBuffer stereo = bufferOf(in);
    platform::ScopedMemoryLog log;
    setAllocationLimitForTesting(2 * F * sizeof(double) - 1);  // the extra frames per chunk, not a track
    EXPECT_FALSE(WowCorrectFromControl(*job, stereo, control.data(), 1));
    setAllocationLimitForTesting(0);
    EXPECT_EQ(job->error, kErrorMemory);
    EXPECT_TRUE(logged(log, "<ERROR> Memory allocation"));
    EXPECT_EQ(contents(stereo), in);
}

TEST(WowCorrection, AssertsAStageBufferThatIsTooShort) {
    auto job = makeJob(100, 44100.0);
    SampleBuffer stereo;
    // 150 doubles are 75 stereo frames, short of the 200 values that 100 frames need.
    ASSERT_TRUE(stereo.allocate(150));
    try {
        WowCorrection(*job, stereo);
        ADD_FAILURE() << "no assertion";
    } catch (const platform::AssertionError& e) {
        EXPECT_STREQ(e.what(), "Missing stage buffer in WowCorrection");
    }
}

}  // namespace
}  // namespace quiramo
