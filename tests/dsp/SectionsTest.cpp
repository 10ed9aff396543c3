// The filter toolkit: passes against a plain loop written here, designs against their
// closed-form analogue responses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/Design.h"
#include "dsp/Sections.h"

namespace quiramo::dsp {
namespace {

std::vector<double> noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, 1e6);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

// One channel of an interleaved buffer through one section, the textbook way.
void plainSection(std::vector<double>& buf, size_t channels, size_t c, const Section& s, bool reverse) {
    const size_t frames = buf.size() / channels;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t k = 0; k < frames; ++k) {
        const size_t n = reverse ? frames - 1 - k : k;
        const double x = buf[n * channels + c];
        const double y = s.b0 * x + s.b1 * x1 + s.b2 * x2 + s.c1 * y1 + s.c2 * y2;
        buf[n * channels + c] = y;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
    }
}

std::vector<Section> someSections(size_t count) {
    std::vector<Section> s;
    for (size_t k = 0; k < count; ++k) {
        const double f = 30.0 * std::pow(1.3, static_cast<double>(k));  // all below 1.2 kHz
        s.push_back(k % 3 == 0 ? butterworthHighPass2Hz(f, 48000.0)
                    : k % 3 == 1 ? notchHz(f * 2.0, 48000.0, 4.0)
                                 : lowPass1Hz(std::min(f * 10.0, 15000.0), 48000.0));
    }
    return s;
}

TEST(Sections, CascadesMatchThePlainLoopBitForBit) {
    struct Case {
        size_t channels;
        size_t sections;
        Direction direction;
    };
    const Case cases[] = {{1, 1, Direction::forward}, {2, 3, Direction::forward}, {2, 3, Direction::reverse},
                          {3, 5, Direction::forward}, {6, 2, Direction::reverse}, {2, 20, Direction::forward}};
    for (const Case& c : cases) {
        const size_t frames = 4099;
        const std::vector<double> in = noise(frames * c.channels, 7);
        const std::vector<Section> secs = someSections(c.sections);
        std::vector<double> expected = in;
        for (size_t ch = 0; ch < c.channels; ++ch) {
            for (const Section& s : secs) plainSection(expected, c.channels, ch, s, c.direction == Direction::reverse);
        }
        std::vector<double> out(in.size());
        Progress p;
        ASSERT_TRUE(cascadeInterleaved(secs, in.data(), out.data(), frames, c.channels, c.direction, p));
        size_t firstDiff = 0;
        while (firstDiff < out.size() && out[firstDiff] == expected[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, out.size()) << c.channels << " channels, " << c.sections << " sections";
        std::vector<double> inPlace = in;
        ASSERT_TRUE(cascadeInterleaved(secs, inPlace.data(), inPlace.data(), frames, c.channels, c.direction, p));
        EXPECT_TRUE(inPlace == expected) << "in place, " << c.channels << " channels";
    }
}

TEST(Sections, LanesOfDifferentStridesReadStereoAndWriteSixChannels) {
    const size_t frames = 1000;
    const std::vector<double> stereo = noise(frames * 2, 3);
    std::vector<double> six(frames * 6, -1.0);
    const std::vector<Section> secs = someSections(2);
    const ConstLane ins[] = {channelLane(stereo.data(), 2, 1)};
    const Lane outs[] = {channelLane(six.data(), 6, 4)};
    Progress p;
    ASSERT_TRUE(cascadeLanes(secs, ins, outs, frames, Direction::forward, p));
    std::vector<double> expected = stereo;
    for (const Section& s : secs) plainSection(expected, 2, 1, s, false);
    for (size_t n = 0; n < frames; ++n) {
        EXPECT_EQ(six[n * 6 + 4], expected[n * 2 + 1]);
        EXPECT_EQ(six[n * 6 + 3], -1.0) << "other channels untouched";
    }
}

TEST(Sections, ZeroPhaseKeepsASymmetricImpulseSymmetric) {
    const size_t frames = 200001, mid = 100000;
    std::vector<double> x(frames, 0.0), scratch(frames), y(frames);
    x[mid] = 1.0;
    const Section hp[] = {butterworthHighPass2Hz(19.0, 44100.0)};
    Progress p;
    ASSERT_TRUE(zeroPhase(hp, {x.data(), 1}, {scratch.data(), 1}, {y.data(), 1}, frames, p));
    for (size_t k = 1; k < 2000; ++k) EXPECT_NEAR(y[mid - k], y[mid + k], 1e-9 * std::abs(y[mid])) << k;
}

TEST(Sections, AStopAnswerEndsThePassAtOnce) {
    struct Stopper {
        unsigned calls = 0;
        static bool report(void* self, unsigned) { return ++static_cast<Stopper*>(self)->calls < 3; }
    } stopper;
    std::vector<double> x = noise(2000, 1);
    Progress p(&Stopper::report, &stopper, 100, 0);
    const std::vector<Section> secs = someSections(2);
    EXPECT_FALSE(cascadeInterleaved(secs, x.data(), x.data(), 1000, 2, Direction::forward, p));
    EXPECT_EQ(stopper.calls, 3u);
}

TEST(Sections, DelayLineDelaysByItsLength) {
    for (size_t d : {0u, 1u, 18u, 882u}) {
        std::vector<double> ring(d + 1, 0.0);
        DelayLine line(ring.data(), d);
        for (size_t n = 0; n < 2000; ++n) {
            const double y = line.push(static_cast<double>(n + 1));
            EXPECT_EQ(y, n >= d ? static_cast<double>(n + 1 - d) : 0.0) << "delay " << d << " frame " << n;
        }
    }
}

// ---- Designs against the analogue prototypes they come from ------------------------------

// The bilinear transform maps analogue frequency Ω onto digital f by Ω = tan(π·f/fs): a
// design evaluated at f must equal its analogue prototype at s = j·tan(πf/fs)/K.
std::complex<double> analogueAt(double hz, double cornerHz, double rate) {
    return {0.0, std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * cornerHz / rate)};
}

TEST(Design, ResponsesEqualTheirPrototypesAtEveryRate) {
    for (StageRate r : {StageRate::r44100, StageRate::r48000, StageRate::r88200, StageRate::r96000}) {
        const double fs = stageRateHz(r);
        for (double f : {5.0, 19.0, 50.0, 700.0, 3000.0, 15000.0}) {
            const double fc = 500.0;
            const std::complex<double> s = analogueAt(f, fc, fs);
            const double q = 0.7071067811865476;
            struct Row {
                const char* name;
                Section design;
                std::complex<double> prototype;
            };
            const double gain = std::pow(10.0, 6.0 / 20.0);
            const Row rows[] = {
                {"low-pass 1", lowPass1Hz(fc, fs), 1.0 / (1.0 + s)},
                {"high-pass 1", highPass1Hz(fc, fs), s / (1.0 + s)},
                {"all-pass 1", allPass1Hz(fc, fs), (1.0 - s) / (1.0 + s)},
                {"Butterworth low-pass", butterworthLowPass2Hz(fc, fs), 1.0 / (1.0 + s / q + s * s)},
                {"Butterworth high-pass", butterworthHighPass2Hz(fc, fs), s * s / (1.0 + s / q + s * s)},
                {"notch", notchHz(fc, fs, 3.0), (1.0 + s * s) / (1.0 + s / 3.0 + s * s)},
                {"low shelf", lowShelf2Hz(fc, fs, 6.0),
                 (gain + std::sqrt(gain) / q * s + s * s) / (1.0 + s / q + s * s)},
                {"band-pass", bandPass2Hz(fc, fs, 2.0), (s / 2.0) / (1.0 + s / 2.0 + s * s)},
            };
            for (const Row& row : rows) {
                const std::complex<double> h = response(row.design, f, fs);
                EXPECT_NEAR(std::abs(h - row.prototype), 0.0, 1e-9) << row.name << " at " << f << " Hz, " << fs;
            }
        }
    }
}

TEST(Design, CornersLandWhereTheyAreAsked) {
    const double fs = 44100.0;
    EXPECT_NEAR(magnitudeDb(response(butterworthLowPass2Hz(1000.0, fs), 1000.0, fs)), -3.0103, 1e-3);
    EXPECT_NEAR(magnitudeDb(response(highPass1Hz(19.0, fs), 19.0, fs)), -3.0103, 1e-3);
    EXPECT_LT(magnitudeDb(response(notchHz(50.0, fs, 10.0), 50.0, fs)), -200.0);
    EXPECT_NEAR(std::arg(response(allPass1Hz(1000.0, fs), 1000.0, fs)), -std::numbers::pi / 2, 1e-9);
    EXPECT_NEAR(std::abs(response(allPass1Hz(1000.0, fs), 7000.0, fs)), 1.0, 1e-12);
    // A 3180/318 µs shelf (the bass section of the RIAA replay curve): 20 dB between DC and
    // far above its zero, 3 dB at its pole.
    const Section shelf = shelf1Us(3180.0, 318.0, 96000.0);
    EXPECT_NEAR(magnitudeDb(response(shelf, 0.0, 96000.0)), 0.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(response(shelf, 20000.0, 96000.0)), -20.0, 0.05);
    const double fp = cornerOfTimeConstantUs(3180.0);
    EXPECT_NEAR(fp, 50.05, 0.01);
    const double w = fp / fp, wz = fp / cornerOfTimeConstantUs(318.0);
    EXPECT_NEAR(magnitudeDb(response(shelf, fp, 96000.0)),
                10.0 * std::log10((1.0 + wz * wz) / (1.0 + w * w)), 1e-3);
}

TEST(Design, StageRatesAreTheFourAndNoOther) {
    EXPECT_EQ(stageRate(44100), StageRate::r44100);
    EXPECT_EQ(stageRate(96000), StageRate::r96000);
    EXPECT_FALSE(stageRate(192000).has_value());
    EXPECT_FALSE(stageRate(0).has_value());
    const PerRate<int> t{{1, 2, 3, 4}};
    EXPECT_EQ(t[StageRate::r88200], 3);
}

}  // namespace
}  // namespace quiramo::dsp
