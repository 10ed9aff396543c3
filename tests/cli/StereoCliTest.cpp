// The crossfeed, width, hum, bass-mono, subsonic and groove enhancements from the command
// line: each converts a CD-format and a 96 kHz 24-bit file into a file of the right name,
// layout and word size that sox reads.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/StageFixture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

// A one-second stereo WAV of programme material at the given rate and word size.
std::string makeSource(const TempDir& dir, const std::string& name, double rate, unsigned bits) {
    const std::vector<double> v = stereoProgramme(rate, static_cast<size_t>(rate));
    std::vector<uint8_t> samples;
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 24);
    for (double x : v) {
        const auto s = static_cast<int32_t>(std::lround(x * scale));
        if (bits == 16) {
            bytes::appendU16LE(samples, static_cast<uint16_t>(static_cast<int16_t>(s)));
        } else {
            bytes::appendU24LE(samples, static_cast<uint32_t>(s) & 0xFFFFFF);
        }
    }
    return WavBuilder()
        .pcm(2, static_cast<uint32_t>(rate), static_cast<uint16_t>(bits))
        .data(samples)
        .writeTo(dir, name);
}

struct Format {
    int rate = 0, bits = 0, channels = 0;
};

Format soxFormat(const std::string& path) {
    Format f;
    f.rate = std::atoi(captureCommand("soxi -r " + shellQuote(path) + " 2>/dev/null").c_str());
    f.bits = std::atoi(captureCommand("soxi -b " + shellQuote(path) + " 2>/dev/null").c_str());
    f.channels = std::atoi(captureCommand("soxi -c " + shellQuote(path) + " 2>/dev/null").c_str());
    return f;
}

// sox decodes the whole file; the RMS amplitude it reports, or −1 when it fails.
double soxRms(const std::string& path) {
    const std::string report = captureCommand("sox " + shellQuote(path) + " -n stat 2>&1; echo \"exit $?\"");
    if (report.find("exit 0") == std::string::npos) return -1.0;
    const auto at = report.find("RMS     amplitude:");
    return at == std::string::npos ? -1.0 : std::atof(report.c_str() + at + 18);
}

TEST(StereoCli, EachCodeConvertsCdAndHiResSources) {
    if (!haveTool("sox") || !haveTool("soxi")) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    fs::create_directories(dir.file("config"));
    fs::create_directories(dir.file("out"));
    const std::string cd = makeSource(dir, "cd.wav", 44100, 16);
    const std::string hires = makeSource(dir, "hires.wav", 96000, 24);
    const std::vector<uint8_t> cdBytes = readFile(cd), hiresBytes = readFile(hires);

    struct Case {
        std::string code1, code2, suffix;
        Format fromCd, fromHiRes;
    };
    // Hi-res output is off for the run: every type keeps the source's rate and word size,
    // except Groove, whose model always works at 24 bits (and so doubles a 44.1 kHz rate
    // like every 24-bit hi-res conversion does).
    const Format keepCd{44100, 16, 2}, keepHiRes{96000, 24, 2}, grooveCd{88200, 24, 2};
    const std::vector<Case> cases = {
        {"QW", "NO", "-qw", keepCd, keepHiRes},      {"BQ", "NO", "-bq", keepCd, keepHiRes},
        {"QWT", "NO", "-qwt", keepCd, keepHiRes},    {"ZS1", "NO", "-zs1", keepCd, keepHiRes},
        {"LD", "NO", "-ld", keepCd, keepHiRes},      {"TQ", "NO", "-tq", keepCd, keepHiRes},
        {"IR", "NO", "-ir", keepCd, keepHiRes},      {"HUM", "NO", "-hum", keepCd, keepHiRes},
        {"HUMB", "NO", "-humb", keepCd, keepHiRes},  {"KO", "NO", "-ko", keepCd, keepHiRes},
        {"UNL", "NO", "-unl", keepCd, keepHiRes},    {"GR", "NO", "-gr", grooveCd, keepHiRes},
        {"IR", "UNL", "-ir-unl", keepCd, keepHiRes}, {"QW", "GR", "-qw-gr", grooveCd, keepHiRes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code1 + " + " + c.code2);
        const std::string cmd = "XDG_CONFIG_HOME=" + shellQuote(dir.file("config")) + " " +
                                shellQuote(QUIRAMO_CLI_PATH) + " convert -q -1 " + c.code1 + " -2 " +
                                c.code2 + " -o " + shellQuote(dir.file("out")) + " --set HiResType=2 " +
                                shellQuote(cd) + " " + shellQuote(hires) + " 2>&1";
        const std::string said = captureCommand(cmd + "; echo \"exit $?\"");
        EXPECT_NE(said.find("exit 0"), std::string::npos) << said;
        for (const auto& [source, want] : {std::pair{cd, c.fromCd}, std::pair{hires, c.fromHiRes}}) {
            const std::string base = fs::path(source).stem().string();
            const std::string out = dir.file("out/" + base + c.suffix + ".wav");
            EXPECT_NE(said.find(source + " -> " + out + ": Complete."), std::string::npos) << said;
            ASSERT_TRUE(fs::exists(out)) << out;
            const Format got = soxFormat(out);
            EXPECT_EQ(got.rate, want.rate) << out;
            EXPECT_EQ(got.bits, want.bits) << out;
            EXPECT_EQ(got.channels, want.channels) << out;
            EXPECT_GT(soxRms(out), 0.01) << out;
        }
    }
    // Nothing but the outputs was written, and the sources are as they were.
    EXPECT_EQ(folderEntries(dir.file("out")).size(), 2 * cases.size());
    EXPECT_EQ(readFile(cd), cdBytes);
    EXPECT_EQ(readFile(hires), hiresBytes);
}

TEST(StereoCli, ListOffersTheNewTypes) {
    TempDir dir;
    const std::string listed = captureCommand("XDG_CONFIG_HOME=" + shellQuote(dir.path()) + " " +
                                              shellQuote(QUIRAMO_CLI_PATH) + " list");
    for (const char* name :
         {"QUERNWALD T-Sym", "Bride of QUERNWALD", "QUERNWALD ZS1", "Lattice Delta", "Twin Quads",
          "Inner Room", "Hum Removal Bass Compensation", "Kestrel ONE", "Unlimiting", "Groove"}) {
        EXPECT_NE(listed.find(name), std::string::npos) << name << "\n" << listed;
    }
}

}  // namespace
}  // namespace quiramo::test
