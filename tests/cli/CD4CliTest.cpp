// Discrete four-channel records from the command line: a 96 kHz needle-drop of a synthetic
// CD-4 disc decoded into the six-channel WAV and into the four single-speaker files, a plain
// stereo record decoded with the no-RADAR warning, and what is refused (other rates, CD-4 as
// or before another enhancement).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/CD4Disc.h"
#include "tests/support/WavBuilder.h"
#include "tests/support/WavReading.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

// Channel c of a 24-bit WAV file's samples.
std::vector<double> channel24(const WavFile& w, unsigned c) {
    const std::vector<int32_t> v = test::channel24(w.samples, w.channels, c);
    return {v.begin(), v.end()};
}

// A tone's amplitude over the middle half (Hann window), in LSBs.
double toneLevel(const std::vector<double>& x, double hz, double rate) {
    const size_t from = x.size() / 4, to = 3 * x.size() / 4;
    std::complex<double> sum = 0;
    double weight = 0;
    for (size_t n = from; n < to; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n - from) / (to - from));
        sum += w * x[n] * std::polar(1.0, -2 * std::numbers::pi * hz * n / rate);
        weight += w;
    }
    return 2 * std::abs(sum) / weight;
}

std::string wav24(const TempDir& dir, const std::string& name, const std::vector<double>& stereo,
                  uint32_t rate) {
    std::vector<uint8_t> samples;
    for (double x : stereo) {
        const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::lround(x)));
        samples.push_back(static_cast<uint8_t>(v));
        samples.push_back(static_cast<uint8_t>(v >> 8));
        samples.push_back(static_cast<uint8_t>(v >> 16));
    }
    return WavBuilder().pcm(2, rate, 24).data(samples).writeTo(dir, name);
}

class CD4CliTest : public CliFixture {
  protected:
    // Converts with CD4 (dither off) into `format` in a folder of its own; the written path.
    std::string convert(const std::string& src, const std::string& code, const std::string& format,
                        std::string* said = nullptr) {
        const std::string out = dir.file(code + "-" + format);
        fs::create_directories(out);
        const CliRun r = run({"convert", "-1", code, "-f", format, "-o", out, "--set", "DitherType=2", src});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (said) *said = r.out;
        const size_t from = r.out.find(" -> "), to = r.out.find(": ", from == std::string::npos ? 0 : from);
        if (from == std::string::npos || to == std::string::npos) return "";
        return r.out.substr(from + 4, to - from - 4);
    }
};

TEST_F(CD4CliTest, NeedleDropIntoSixChannelsAndTheFourSpeakerFiles) {
    const double hz[4] = {1100, 1300, 1700, 1900};  // LF, LB, RF, RB
    const QuadTones q{{{hz[0], 0.1}}, {{hz[1], 0.1}}, {{hz[2], 0.1}}, {{hz[3], 0.1}}};
    const size_t frames = 48000;
    const std::string src = wav24(dir, "quad-side.wav", cd4Disc(q, frames), 96000);
    const std::string before = slurp(src);

    std::string said;
    const std::string six = convert(src, "CD4", "wav", &said);
    ASSERT_FALSE(six.empty()) << said;
    EXPECT_EQ(said.find("No RADAR"), std::string::npos) << said;
    const WavFile w = readWavFile(six);
    EXPECT_EQ(w.channels, 6u);
    EXPECT_EQ(w.bits, 24u);
    EXPECT_EQ(w.rate, 96000u);
    ASSERT_EQ(w.samples.size(), frames * 6 * 3);
    // Centre and LFE silent; each speaker tone strongest in its own speaker's wall: the left
    // tones in L and Ls well above R and Rs, and the other way round.
    for (unsigned c : {2u, 3u}) EXPECT_EQ(channel24(w, c), std::vector<double>(frames, 0.0)) << c;
    const unsigned own[4] = {0, 4, 1, 5}, across[4] = {1, 5, 0, 4};
    for (size_t s = 0; s < 4; ++s) {
        const double mine = toneLevel(channel24(w, own[s]), hz[s], 96000);
        const double theirs = toneLevel(channel24(w, across[s]), hz[s], 96000);
        EXPECT_GT(20 * std::log10(mine / theirs), 11.0) << "tone " << hz[s];
    }

    // The single-speaker files hold their channel of the six, sample for sample.
    struct Single {
        const char* format;
        unsigned channel;
    };
    for (const Single& s :
         {Single{"wav-l", 0}, Single{"wav-r", 1}, Single{"wav-sl", 4}, Single{"wav-sr", 5}}) {
        SCOPED_TRACE(s.format);
        const std::string path = convert(src, "CD4", s.format);
        ASSERT_FALSE(path.empty());
        const WavFile one = readWavFile(path);
        EXPECT_EQ(one.channels, 1u);
        EXPECT_EQ(channel24(one, 0), channel24(w, s.channel));
    }
    EXPECT_EQ(slurp(src), before) << "the source must never change";
}

TEST_F(CD4CliTest, PlainRecordWarnsAndOtherRatesAndOrdersAreRefused) {
    // A stereo record with no carrier decodes into the baseband matrix, with the warning.
    std::vector<double> plain(2 * 9600);
    for (size_t n = 0; n < 9600; ++n) {
        plain[2 * n] = 800000 * std::sin(2 * std::numbers::pi * 440 * n / 96000.0);
        plain[2 * n + 1] = 600000 * std::sin(2 * std::numbers::pi * 660 * n / 96000.0);
    }
    std::string said;
    const std::string path = convert(wav24(dir, "stereo96.wav", plain, 96000), "CD4HQ", "wav", &said);
    EXPECT_NE(said.find(": No RADAR detected for CD-4 quadraphonic decode. Complete."), std::string::npos)
        << said;
    EXPECT_EQ(readWavFile(path).channels, 6u);

    // 44.1 kHz: refused before any work, with the reason, and nothing written.
    const std::string cd = wav24(dir, "stereo44.wav", std::vector<double>(2 * 4410, 1000.0), 44100);
    const std::string out = dir.file("refused");
    fs::create_directories(out);
    const CliRun r = run({"convert", "-v", "-1", "CD4", "-f", "wav", "-o", out, cd});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("stereo44.wav: Unsupported frame rate. "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("<ERROR> Frame rate is not supported for CD-4 quadraphonic decode"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(out));

    // CD-4 takes the whole chain: nothing after it, and never as Enhancement 2.
    const CliRun after = run({"convert", "-1", "CD4", "-2", "QW", cd});
    EXPECT_EQ(after.status, 2);
    EXPECT_NE(after.err.find("QW may not follow CD4; allowed as enhancement 2: NO"), std::string::npos)
        << after.err;
    const CliRun second = run({"convert", "-1", "NO", "-2", "CD4HQ", cd});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("CD4HQ may not follow NO"), std::string::npos) << second.err;
}

}  // namespace
}  // namespace quiramo::test
