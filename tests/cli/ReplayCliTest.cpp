// Replay equalisation from the command line: real files converted with CD de-emphasis, the
// rumble filter and a tape conversion, the result read back by sox and by the test, and the
// level of test tones in the output measured against each curve's closed form.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;
using cd = std::complex<double>;

struct Tone {
    double hz;
    double amplitude;  // of full scale
};

// A stereo WAV of `seconds` with the same tones in both channels (the right one at half
// the level, so the channels differ).
std::string makeToneWav(const TempDir& dir, const std::string& name, uint32_t rate, uint16_t bits,
                        double seconds, const std::vector<Tone>& tones) {
    const double full = std::ldexp(1.0, bits - 1);
    const auto frames = static_cast<uint32_t>(seconds * rate);
    std::vector<uint8_t> data;
    for (uint32_t n = 0; n < frames; ++n) {
        double x = 0.0;
        for (const Tone& t : tones) x += t.amplitude * std::sin(2.0 * std::numbers::pi * t.hz * n / rate);
        for (double v : {x, 0.5 * x}) {
            const auto i = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * full)));
            if (bits == 24) {
                bytes::appendU24LE(data, i);
            } else {
                bytes::appendU16LE(data, static_cast<uint16_t>(i));
            }
        }
    }
    return WavBuilder().pcm(2, rate, bits).data(data).writeTo(dir, name);
}

// The samples of a plain PCM WAV (fmt and data chunks), channel by channel, in units of
// full scale, with its rate.
struct Pcm {
    uint32_t rate = 0;
    std::vector<std::vector<double>> channels;
};

Pcm readPcm(const std::string& path) {
    const std::string f = slurp(path);
    const auto* b = reinterpret_cast<const uint8_t*>(f.data());
    Pcm pcm;
    uint16_t channels = 0, bits = 0;
    for (size_t pos = 12; pos + 8 <= f.size();) {
        const std::string id = f.substr(pos, 4);
        const uint32_t size = bytes::readU32LE(b + pos + 4);
        if (id == "fmt ") {
            channels = bytes::readU16LE(b + pos + 10);
            pcm.rate = bytes::readU32LE(b + pos + 12);
            bits = bytes::readU16LE(b + pos + 22);
        } else if (id == "data" && channels > 0) {
            const unsigned width = bits / 8;
            const double full = std::ldexp(1.0, bits - 1);
            pcm.channels.assign(channels, {});
            for (size_t i = 0; i + width <= size && pos + 8 + i + width <= f.size(); i += width) {
                uint32_t u = 0;
                for (unsigned k = 0; k < width; ++k) u |= uint32_t{b[pos + 8 + i + k]} << (8 * k);
                const int v = static_cast<int32_t>(u << (32 - bits)) >> (32 - bits);
                pcm.channels[(i / width) % channels].push_back(v / full);
            }
        }
        pos += 8 + size + (size & 1);
    }
    return pcm;
}

// The amplitude of a tone in a window of whole cycles of every tone used here (0.2 s from
// the middle of the file, clear of the filters' start and end transients).
double toneAmplitude(const std::vector<double>& x, uint32_t rate, double hz) {
    const size_t window = rate / 5, first = x.size() / 2 - window / 2;
    cd sum = 0.0;
    for (size_t n = 0; n < window; ++n) {
        sum += x[first + n] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(window);
}

double dB(double v) {
    return 20.0 * std::log10(v);
}
double dB(cd v) {
    return dB(std::abs(v));
}

class ReplayCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("sox")) GTEST_SKIP() << "sox is not installed";
        fs::create_directories(dir.file("config"));
    }

    int run(const std::vector<std::string>& args) const {
        std::string cmd =
            "XDG_CONFIG_HOME=" + shellQuote(dir.file("config")) + " " + shellQuote(QUIRAMO_CLI_PATH);
        for (const auto& a : args) cmd += " " + shellQuote(a);
        cmd += " >" + shellQuote(dir.file("stdout")) + " 2>" + shellQuote(dir.file("stderr")) + " </dev/null";
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // sox's own reading of a file: its --i report, and a decode to nothing must succeed.
    void expectSoxReads(const std::string& file, const std::string& rate,
                        const std::string& precision) const {
        const std::string info = captureCommand("sox --i " + shellQuote(file) + " 2>&1");
        EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate    : " + rate), std::string::npos) << info;
        EXPECT_NE(info.find("Precision      : " + precision), std::string::npos) << info;
        EXPECT_EQ(runCommand("sox " + shellQuote(file) + " -n 2>/dev/null"), 0) << file;
    }

    TempDir dir;
};

TEST_F(ReplayCliTest, ConvertsNinetySixKilohertzSidesWithCdRumbleAndTape) {
    const double pi = std::numbers::pi;
    const std::string src =
        makeToneWav(dir, "side.wav", 96000, 24, 2.0, {{5, 0.1}, {40, 0.1}, {500, 0.1}, {15000, 0.1}});
    const std::string before = slurp(src);
    fs::create_directories(dir.file("out"));

    const auto deemphasis = [pi](double hz) {
        const cd s(0.0, 2 * pi * hz);
        return (1.0 + s * 15e-6) / (1.0 + s * 50e-6);
    };
    const auto rumble = [](double hz) {  // two passes of the 19 Hz, Q 0.8 high-pass
        const double r = hz / 19.0;
        return cd(r * r * r * r / ((1 - r * r) * (1 - r * r) + r * r / 0.64), 0.0);
    };
    const auto tapeA = [pi](double hz) {  // bass boost below 19.9 Hz, 50 µs to 35 µs treble
        const cd s(0.0, 2 * pi * hz);
        return (1.0 + 2.0 / (1.0 + s / (2 * pi * 19.9))) * (1.0 + s * 35e-6) / (1.0 + s * 50e-6);
    };
    struct Case {
        std::string code, suffix;
        std::function<cd(double)> closed;
        std::vector<double> hz;
        double toleranceDb;
    };
    const std::vector<Case> cases = {
        {"CD", "cd", deemphasis, {40, 500, 15000}, 0.25},
        {"RF", "rf", rumble, {5, 40, 500, 15000}, 0.25},
        {"TA", "ta", tapeA, {40, 500, 15000}, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(run({"convert", "-1", c.code, "-o", dir.file("out"), "--set", "HiResType=2", "--set",
                       "DitherType=2", src}),
                  0)
            << slurp(dir.file("stderr"));
        const std::string out = dir.file("out/side-" + c.suffix + ".wav");
        expectSoxReads(out, "96000", "24-bit");
        const Pcm pcm = readPcm(out);
        ASSERT_EQ(pcm.rate, 96000u);
        ASSERT_EQ(pcm.channels.size(), 2u);
        ASSERT_EQ(pcm.channels[0].size(), 192000u);
        for (double hz : c.hz) {
            const double in = 0.1, got = toneAmplitude(pcm.channels[0], 96000, hz);
            EXPECT_NEAR(dB(got / in), dB(c.closed(hz)), c.toleranceDb) << hz << " Hz";
            EXPECT_NEAR(toneAmplitude(pcm.channels[1], 96000, hz), 0.5 * got, 1e-5)
                << "right channel at " << hz;
        }
    }
    EXPECT_EQ(slurp(src), before) << "the source must never change";
}

// A 44.1 kHz 16-bit CD rip with de-emphasis: the stored hi-res choice doubles it to 88.2 kHz
// 24-bit and the curve runs at that rate.
TEST_F(ReplayCliTest, DeemphasisesACdRip) {
    const double pi = std::numbers::pi;
    const std::string src = makeToneWav(dir, "rip.wav", 44100, 16, 1.0, {{500, 0.2}, {15000, 0.2}});
    ASSERT_EQ(run({"convert", "-1", "CD", "--set", "DitherType=2", src}), 0) << slurp(dir.file("stderr"));
    const std::string out = dir.file("rip-cd.wav");
    expectSoxReads(out, "88200", "24-bit");
    const Pcm pcm = readPcm(out);
    ASSERT_EQ(pcm.rate, 88200u);
    const double at500 = dB(toneAmplitude(pcm.channels[0], 88200, 500) / 0.2);
    const double at15k = dB(toneAmplitude(pcm.channels[0], 88200, 15000) / 0.2);
    const auto deemphasis = [pi](double hz) {
        const cd s(0.0, 2 * pi * hz);
        return dB((1.0 + s * 15e-6) / (1.0 + s * 50e-6));
    };
    EXPECT_NEAR(at500, deemphasis(500), 0.25);
    EXPECT_NEAR(at15k, deemphasis(15000), 0.25);
}

}  // namespace
}  // namespace quiramo::test
