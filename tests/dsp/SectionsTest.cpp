// The filter toolkit: passes against a plain loop written here, designs against their
// closed-form analogue responses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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
        s.push_back(k % 3 == 0   ? butterworthHighPass2Hz(f, 48000.0)
                    : k % 3 == 1 ? notchHz(f * 2.0, 48000.0, 4.0)
                                 : lowPass1Hz(std::min(f * 10.0, 15000.0), 48000.0));
    }
    return s;
}

// Noise that starts with digital silence and has a silent stretch in the middle: zeros go
// through the sections too, and must keep their sign.
std::vector<double> withSilence(size_t n, unsigned seed) {
    std::vector<double> v = noise(n, seed);
    for (size_t i = 0; i < std::min<size_t>(n, 40); ++i) v[i] = 0.0;
    for (size_t i = n / 2; i < std::min(n, n / 2 + 30); ++i) v[i] = i % 3 == 0 ? -0.0 : 0.0;
    return v;
}

// Index of the first sample whose bits differ, or the size when there is none.
size_t firstDifference(const std::vector<double>& a, const std::vector<double>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && std::memcmp(&a[i], &b[i], sizeof(double)) == 0) ++i;
    return a.size() == b.size() ? i : std::min(a.size(), b.size());
}

// Runs a check with the four-wide passes (where the processor has them) and again with the
// portable ones.
template <class Check>
void bothWidths(Check check) {
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "four wide" : "portable");
        setWideVectorsForTesting(wide);
        check();
    }
    setWideVectorsForTesting(true);
}

// The passes run the sections as a wavefront over pairs of lanes; whatever the number of
// channels and sections (up to the longest one-pass cascade and beyond), the direction,
// and however short the track (fewer frames than sections), every sample must carry the
// plain loop's bits, in place or not.
TEST(Sections, CascadesMatchThePlainLoopBitForBit) {
    bothWidths([] {
        for (size_t channels : {1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
            for (size_t sections = 1; sections <= 20; ++sections) {
                for (Direction direction : {Direction::forward, Direction::reverse}) {
                    for (size_t frames : {1u, 2u, 3u, 4u, 7u, 19u, 20u, 23u, 1001u}) {
                        if (frames < 1001 && channels != 2 && channels != 3)
                            continue;  // short tracks: enough with two
                        SCOPED_TRACE(testing::Message()
                                     << channels << " channels, " << sections << " sections, " << frames
                                     << " frames, "
                                     << (direction == Direction::reverse ? "reverse" : "forward"));
                        const std::vector<double> in =
                            withSilence(frames * channels, static_cast<unsigned>(sections));
                        const std::vector<Section> secs = someSections(sections);
                        std::vector<double> expected = in;
                        for (size_t ch = 0; ch < channels; ++ch) {
                            for (const Section& s : secs)
                                plainSection(expected, channels, ch, s, direction == Direction::reverse);
                        }
                        std::vector<double> out(in.size(), 5.0);
                        Progress p;
                        ASSERT_TRUE(
                            cascadeInterleaved(secs, in.data(), out.data(), frames, channels, direction, p));
                        EXPECT_EQ(firstDifference(out, expected), out.size());
                        std::vector<double> inPlace = in;
                        ASSERT_TRUE(cascadeInterleaved(secs, inPlace.data(), inPlace.data(), frames, channels,
                                                       direction, p));
                        EXPECT_EQ(firstDifference(inPlace, expected), inPlace.size()) << "in place";
                    }
                }
            }
        }
    });
}

// Lanes of any stride, read from one buffer and written to another, one to five of them
// (single pairs, groups of pairs, a lone lane beside a copy of itself), against the plain
// loop lane by lane.
TEST(Sections, StridedLanesMatchThePlainLoopBitForBit) {
    bothWidths([] {
        const size_t frames = 777;
        const std::vector<double> source = withSilence(frames * 7, 21);
        for (size_t lanes = 1; lanes <= 5; ++lanes) {
            for (size_t sections : {1u, 2u, 3u, 10u, 16u, 17u}) {
                for (Direction direction : {Direction::forward, Direction::reverse}) {
                    SCOPED_TRACE(testing::Message() << lanes << " lanes, " << sections << " sections");
                    const std::vector<Section> secs = someSections(sections);
                    // Lane l reads channel (2l) mod 7 of the seven-channel source and writes
                    // channel 5 − l of a six-channel buffer.
                    std::vector<double> six(frames * 6, -1.0);
                    std::vector<ConstLane> ins;
                    std::vector<Lane> outs;
                    for (size_t l = 0; l < lanes; ++l) {
                        ins.push_back(channelLane(source.data(), 7, (2 * l) % 7));
                        outs.push_back(channelLane(six.data(), 6, 5 - l));
                    }
                    Progress p;
                    ASSERT_TRUE(cascadeLanes(secs, ins, outs, frames, direction, p));
                    for (size_t l = 0; l < lanes; ++l) {
                        std::vector<double> expected = source;
                        for (const Section& s : secs)
                            plainSection(expected, 7, (2 * l) % 7, s, direction == Direction::reverse);
                        for (size_t n = 0; n < frames; ++n) {
                            ASSERT_EQ(std::memcmp(&six[n * 6 + 5 - l], &expected[n * 7 + (2 * l) % 7],
                                                  sizeof(double)),
                                      0)
                                << "lane " << l << " frame " << n;
                        }
                    }
                    for (size_t n = 0; n < frames; ++n) {
                        for (size_t c = 0; c + lanes < 6; ++c)
                            ASSERT_EQ(six[n * 6 + c], -1.0) << "other channels untouched";
                    }
                }
            }
        }
    });
}

TEST(Sections, ZeroPhaseIsTheForwardThenTheReversePassBitForBit) {
    bothWidths([] {
        for (size_t channels : {1u, 2u, 6u}) {
            for (size_t sections : {1u, 4u, 10u}) {
                const size_t frames = 1500;
                const std::vector<double> in = withSilence(frames * channels, 9);
                const std::vector<Section> secs = someSections(sections);
                std::vector<double> expected = in;
                for (size_t ch = 0; ch < channels; ++ch) {
                    for (const Section& s : secs) plainSection(expected, channels, ch, s, false);
                    for (const Section& s : secs) plainSection(expected, channels, ch, s, true);
                }
                std::vector<double> scratch(in.size()), out = in;
                Progress p;
                ASSERT_TRUE(
                    zeroPhaseInterleaved(secs, out.data(), scratch.data(), out.data(), frames, channels, p));
                EXPECT_EQ(firstDifference(out, expected), out.size())
                    << channels << " channels, " << sections;
            }
        }
    });
}

// One progress step per sample of every lane and pass (a cascade longer than one pass takes
// one pass per chunk of sections), whichever way the lanes are grouped.
TEST(Sections, ProgressCountsEverySampleOfEveryPass) {
    struct Counter {
        unsigned reports = 0;
        static bool report(void* self, unsigned) {
            ++static_cast<Counter*>(self)->reports;
            return true;
        }
    };
    const size_t frames = 300;
    std::vector<double> x = noise(frames * 6, 4);
    for (size_t channels : {1u, 2u, 5u, 6u}) {
        for (size_t sections : {1u, 2u, 7u, 16u, 17u, 33u}) {
            Counter counter;
            Progress p(&Counter::report, &counter, 1, 0);
            ASSERT_TRUE(cascadeInterleaved(someSections(sections), x.data(), x.data(), frames, channels,
                                           Direction::forward, p));
            const size_t passes = (sections + 15) / 16;
            EXPECT_EQ(counter.reports, frames * channels * passes) << channels << " channels, " << sections;
        }
    }
}

// A stop answered by the progress leaves a lane written up to the frame whose step said so,
// as the plain loop leaves it.
TEST(Sections, AStopLeavesTheFramesUpToItWritten) {
    bothWidths([] {
        struct Stopper {
            unsigned calls = 0;
            static bool report(void* self, unsigned) { return ++static_cast<Stopper*>(self)->calls < 3; }
        } stopper;
        const size_t frames = 100;
        const std::vector<double> in = noise(frames, 8);
        const std::vector<Section> secs = someSections(10);
        std::vector<double> out(frames, 0.0);
        Progress p(&Stopper::report, &stopper, 10, 0);
        EXPECT_FALSE(cascade(secs, {in.data(), 1}, {out.data(), 1}, frames, Direction::forward, p));
        std::vector<double> expected = in;
        for (const Section& s : secs) plainSection(expected, 1, 0, s, false);
        for (size_t n = 0; n < frames; ++n) {
            if (n < 30) {
                EXPECT_EQ(out[n], expected[n]) << n;
            } else {
                EXPECT_EQ(out[n], 0.0) << n;
            }
        }
    });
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
                EXPECT_NEAR(std::abs(h - row.prototype), 0.0, 1e-9)
                    << row.name << " at " << f << " Hz, " << fs;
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
    EXPECT_NEAR(magnitudeDb(response(shelf, fp, 96000.0)), 10.0 * std::log10((1.0 + wz * wz) / (1.0 + w * w)),
                1e-3);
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
