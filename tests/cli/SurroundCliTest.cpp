// Six-channel output from the command line: a stereo file upmixed or decoded into the full
// L, R, C, LFE, Ls, Rs file in every format that holds six channels, and into the
// channel-pair and single-channel WAV outputs; the files read back by sox and ffprobe.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"
#include "tests/support/WavReading.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

// The fmt fields and the sample bytes of a WAV file we wrote.
bool silent(const std::vector<int32_t>& v) {
    for (int32_t x : v) {
        if (x != 0) return false;
    }
    return true;
}

class SurroundCliTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir.file("config")); }

    // Converts `src` with Enhancement 1 `code` into `format`, in a folder of the format's
    // own, with dither off so that every output carries the same samples. The written path.
    std::string convert(const std::string& src, const std::string& code, const std::string& format) {
        const std::string out = dir.file(code + "-" + format);
        fs::create_directories(out);
        const std::string cmd = "XDG_CONFIG_HOME=" + shellQuote(dir.file("config")) + " " +
                                shellQuote(QUIRAMO_CLI_PATH) + " convert -q -1 " + code + " -f " + format +
                                " -o " + shellQuote(out) + " --set DitherType=2 " + shellQuote(src) + " 2>&1";
        const std::string said = captureCommand(cmd);
        const std::string marker = " -> ";
        const size_t from = said.find(marker), to = said.rfind(": Complete.");
        EXPECT_NE(to, std::string::npos) << code << " into " << format << ": " << said;
        if (from == std::string::npos || to == std::string::npos) return "";
        return said.substr(from + marker.size(), to - from - marker.size());
    }

    // A 16-bit stereo 44.1 kHz source: noise and tones, different in each channel.
    std::string makeSource() const {
        std::vector<uint8_t> samples;
        uint32_t state = 12345;
        double lowL = 0, lowR = 0;
        for (uint32_t n = 0; n < 22050; ++n) {
            const double t = n / 44100.0;
            state = state * 1664525u + 1013904223u;
            lowL = 0.9 * lowL + 0.1 * (static_cast<double>(state >> 16) / 32768.0 - 1.0);
            state = state * 1664525u + 1013904223u;
            lowR = 0.5 * lowR + 0.5 * (static_cast<double>(state >> 16) / 32768.0 - 1.0);
            const double l = 4000 * std::sin(2 * std::numbers::pi * 440 * t) + 6000 * lowL +
                             1500 * std::sin(2 * std::numbers::pi * 30 * t);
            const double r = 3000 * std::sin(2 * std::numbers::pi * 3300 * t) + 3000 * lowR +
                             1500 * std::sin(2 * std::numbers::pi * 30 * t);
            bytes::appendU16LE(samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(l))));
            bytes::appendU16LE(samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(r))));
        }
        return WavBuilder().pcm(2, 44100, 16).data(samples).writeTo(dir, "side.wav");
    }

    // "channels=N" and "channel_layout=..." of the first audio stream, as ffprobe sees it.
    static std::map<std::string, std::string> probe(const std::string& path) {
        std::map<std::string, std::string> fields;
        std::istringstream lines(
            captureCommand("ffprobe -v error -select_streams a:0 -show_entries "
                           "stream=channels,channel_layout -of default=nw=1 " +
                           shellQuote(path)));
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return fields;
    }

    static int soxChannels(const std::string& path) {
        return std::atoi(captureCommand("soxi -c " + shellQuote(path)).c_str());
    }

    // The samples as sox decodes them, 24-bit little-endian raw.
    static std::string soxSamples(const std::string& path) {
        return captureCommand("sox " + shellQuote(path) + " -t raw -e signed-integer -b 24 -L -");
    }

    TempDir dir;
};

TEST_F(SurroundCliTest, SixChannelFilesAndTheirChannelPairsAndSingles) {
    ASSERT_TRUE(haveTool("sox") && haveTool("soxi")) << "sox reads the files back";
    const bool ffprobe = haveTool("ffprobe");
    const std::string src = makeSource();
    const std::string before = slurp(src);

    for (const std::string code : {"CN51", "QS", "UHJ"}) {
        SCOPED_TRACE(code);
        const std::string wav = convert(src, code, "wav");
        ASSERT_FALSE(wav.empty());
        std::map<std::string, std::string> written = {{"wav", wav}};
        // The plain PCM format chunk, six channels of 24 bits (hi-res output).
        const WavFile six = readWavFile(wav);
        EXPECT_EQ(six.fmtSize, 16u);
        EXPECT_EQ(six.formatTag, 1);
        EXPECT_EQ(six.channels, 6);
        EXPECT_EQ(six.bits, 24);
        ASSERT_EQ(six.samples.size(), 44100u * 6 * 3) << "0.5 s at 88.2 kHz";
        EXPECT_EQ(soxChannels(wav), 6);
        EXPECT_EQ(soxSamples(wav), six.samples);

        // What lands on each channel: the decoders leave centre and LFE silent.
        for (unsigned c = 0; c < 6; ++c) {
            const bool expectSilent = code != "CN51" && (c == 2 || c == 3);
            EXPECT_EQ(silent(channel24(six.samples, 6, c)), expectSilent) << "channel " << c + 1;
        }

        // The same six channels in every other format that holds them.
        for (const std::string format : {"flac", "aiff", "aifc"}) {
            SCOPED_TRACE(format);
            const std::string path = convert(src, code, format);
            ASSERT_FALSE(path.empty());
            written[format] = path;
            EXPECT_EQ(soxChannels(path), 6);
            EXPECT_EQ(soxSamples(path), six.samples);
        }

        // Pairs and singles take their channels from the six.
        struct Split {
            const char* format;
            unsigned channels;
            unsigned first;
        };
        for (const Split& s : {Split{"wav-lr", 2, 0}, Split{"wav-slsr", 2, 4}, Split{"wav-c", 1, 2}}) {
            SCOPED_TRACE(s.format);
            const std::string path = convert(src, code, s.format);
            ASSERT_FALSE(path.empty());
            const WavFile w = readWavFile(path);
            EXPECT_EQ(w.channels, s.channels);
            EXPECT_EQ(soxChannels(path), static_cast<int>(s.channels));
            for (unsigned c = 0; c < s.channels; ++c) {
                EXPECT_EQ(channel24(w.samples, s.channels, c), channel24(six.samples, 6, s.first + c))
                    << "channel " << c + 1;
            }
            if (ffprobe) {
                EXPECT_EQ(probe(path)["channels"], std::to_string(s.channels));
            }
        }

        if (ffprobe) {
            // FLAC's own order for six channels is ours, so players map it as 5.1 with side
            // surrounds; the WAV (plain format chunk) and AIFF files carry no layout.
            for (const auto& [format, path] : written) {
                const auto fields = probe(path);
                EXPECT_EQ(fields.at("channels"), "6") << format;
                if (code == std::string("CN51")) {
                    std::printf("ffprobe, six channels as %s: channel_layout=%s\n", format.c_str(),
                                fields.at("channel_layout").c_str());
                }
                if (format == "flac") {
                    EXPECT_EQ(fields.at("channel_layout"), "5.1(side)");
                }
            }
        }
    }
    EXPECT_EQ(slurp(src), before) << "the source must never change";
}

// The two 4.0 types crossfeed the front pair first (Quernwald), then derive the surrounds.
TEST_F(SurroundCliTest, FourChannelTypesCrossfeedTheFrontPairFirst) {
    const std::string src = makeSource();
    const std::string plain = convert(src, "CN51", "wav");
    for (const std::string code : {"CN40", "CS40"}) {
        SCOPED_TRACE(code);
        const std::string wav = convert(src, code, "wav");
        ASSERT_FALSE(wav.empty());
        const WavFile six = readWavFile(wav);
        ASSERT_EQ(six.channels, 6);
        EXPECT_TRUE(silent(channel24(six.samples, 6, 2))) << "no centre in 4.0";
        EXPECT_TRUE(silent(channel24(six.samples, 6, 3))) << "no LFE in 4.0";
        EXPECT_FALSE(silent(channel24(six.samples, 6, 4)));
        // The front pair is crossfed, so it differs from the plain upmixer's.
        EXPECT_NE(channel24(six.samples, 6, 0), channel24(readWavFile(plain).samples, 6, 0));
    }
}

}  // namespace
}  // namespace quiramo::test
