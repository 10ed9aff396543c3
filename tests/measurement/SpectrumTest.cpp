// The long-term average spectrum as numbers: where a sine's peak lands and how high, the
// slope of pink noise, mid and side, and the inputs it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ProgrammeSignals.h"
#include "measurement/Spectrum.h"

namespace quiramo::measurement {
namespace {

using test::fullScaleOf;

Spectrum measure(const std::vector<double>& v, unsigned channels, double rate, unsigned bits,
                 SpectrumOptions o = {}) {
    Spectrum s;
    Progress p = noProgress();
    EXPECT_TRUE(longTermSpectrum(v.data(), v.size() / channels, channels, rate, fullScaleOf(bits), o, s, p));
    return s;
}

TEST(Spectrum, SinePeakAtItsFrequencyAndLevel) {
    struct Case {
        double rate, hz, dBFS, resolution;
    };
    // On a bin, between bins, low and high, at the default and at a coarse resolution.
    const Case cases[] = {{44100, 1000.0, -6.0, 0.1},
                          {48000, 997.3, -20.0, 1.0},
                          {96000, 15011.7, -3.0, 0.5},
                          {88200, 63.21, -40.0, 0.1},
                          {44100, 10000.0, 0.0, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate << " Hz, " << c.dBFS << " dBFS");
        const auto v = test::sine(c.rate, 12.0, c.hz, c.dBFS, 24, 2, 0.3, 1.0);
        SpectrumOptions o;
        o.resolutionHz = c.resolution;
        const Spectrum s = measure(v, 2, c.rate, 24, o);
        ASSERT_LE(s.binHz(), c.resolution);
        for (size_t ch = 0; ch < 2; ++ch) {
            const Spectrum::Peak pk = s.peak(ch, 10.0, c.rate / 2);
            EXPECT_NEAR(pk.hz, c.hz, 0.1 * s.binHz());
            EXPECT_NEAR(pk.db, c.dBFS, 0.1);
            // Away from the tone the window leaves nothing but rounding.
            EXPECT_LT(s.levelDb(ch, c.hz * 1.3), c.dBFS - 90.0);
        }
    }
}

TEST(Spectrum, PinkNoiseFallsThreeDbPerOctave) {
    const double rate = 48000;
    auto v = test::pinkNoise(rate, 30.0, -6.0, 24, 2);
    const Spectrum s = measure(v, 2, rate, 24);
    // Least-squares slope of octave-band levels from 40 Hz to 10.24 kHz.
    for (size_t ch = 0; ch < 2; ++ch) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int n = 0;
        for (double lo = 40.0; lo < 10240.0; lo *= 2.0, ++n) {
            const double x = std::log2(lo);
            const double y = s.bandDb(ch, lo, 2.0 * lo);
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        EXPECT_NEAR(slope, -3.01, 0.25) << "channel " << ch;
    }
}

TEST(Spectrum, MidAndSideOfAPair) {
    // A 1 kHz tone in both channels alike and a 3 kHz tone in antiphase.
    const double rate = 44100, a = 0.25 * fullScaleOf(24);
    const size_t frames = 5 * 44100;
    std::vector<double> v(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double m = a * std::sin(2 * std::numbers::pi * 1000 * t);
        const double d = a * std::sin(2 * std::numbers::pi * 3000 * t);
        v[2 * i] = m + d;
        v[2 * i + 1] = m - d;
    }
    SpectrumOptions o;
    o.view = SpectrumView::midSide;
    const Spectrum s = measure(v, 2, rate, 24, o);
    ASSERT_EQ(s.names, (std::vector<std::string>{"Mid", "Side"}));
    const double quarter = 20 * std::log10(0.25);
    EXPECT_NEAR(s.peak(0, 900, 1100).db, quarter, 0.1);
    EXPECT_NEAR(s.peak(1, 2900, 3100).db, quarter, 0.1);
    EXPECT_LT(s.levelDb(0, 3000), quarter - 100);
    EXPECT_LT(s.levelDb(1, 1000), quarter - 100);
}

TEST(Spectrum, ShortTracksAndRefusedInputs) {
    Progress p = noProgress();
    Spectrum s;
    // A track shorter than the smallest transform is measured in one padded window.
    const auto v = test::sine(44100, 0.002, 5000, -6, 16, 1);
    ASSERT_TRUE(longTermSpectrum(v.data(), v.size(), 1, 44100, fullScaleOf(16), {}, s, p));
    EXPECT_EQ(s.fftSize, 256u);
    EXPECT_EQ(s.segments, 1u);
    EXPECT_EQ(s.names, (std::vector<std::string>{"Mono"}));
    // Silence reads as the floor, not as a NaN.
    const std::vector<double> silence(2 * 1000, 0.0);
    ASSERT_TRUE(longTermSpectrum(silence.data(), 1000, 2, 48000, 32768, {}, s, p));
    EXPECT_EQ(s.levelDb(0, 1000), kSilenceDb);

    SpectrumOptions ms;
    ms.view = SpectrumView::midSide;
    EXPECT_FALSE(longTermSpectrum(v.data(), v.size(), 1, 44100, 32768, ms, s, p));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(longTermSpectrum(v.data(), v.size(), 0, 44100, 32768, {}, s, p));
    EXPECT_FALSE(longTermSpectrum(v.data(), v.size(), 1, 0.0, 32768, {}, s, p));
    EXPECT_FALSE(longTermSpectrum(nullptr, 10, 1, 44100, 32768, {}, s, p));
}

TEST(Spectrum, EveryFrameIsInSomeWindow) {
    // A click after the end of the last whole hop (frame 10240) must show in the spectrum.
    SpectrumOptions o;
    o.resolutionHz = 44100.0 / 1024;
    const size_t frames = 1024 * 10 + 500;
    std::vector<double> v(frames, 0.0);
    v[frames - 250] = 30000;
    Progress p = noProgress();
    Spectrum s;
    ASSERT_TRUE(longTermSpectrum(v.data(), frames, 1, 44100, 32768, o, s, p));
    EXPECT_GT(s.levelDb(0, 1000), -100.0);
    EXPECT_EQ(s.segments, spectrumSegments(frames, 44100, o));
}

}  // namespace
}  // namespace quiramo::measurement
