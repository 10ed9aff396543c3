// The spectrum picture and the excerpt preview from the command line: the PNG "plot" and
// "convert --plot" write, the hum notches as the picture's measured difference has them,
// and excerpts whose samples are those of the whole conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/SpectrumCompare.h"
#include "tests/cli/CliFixture.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

// Width and height from a PNG's IHDR chunk, or {0, 0} when the file is no PNG.
std::pair<uint32_t, uint32_t> pngSize(const std::string& path) {
    const std::string b = slurp(path);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    const auto be32 = [&b](size_t at) {
        return (uint32_t{static_cast<uint8_t>(b[at])} << 24) |
               (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
               (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
    };
    return {be32(16), be32(20)};
}

AudioTrack load(const std::string& path) {
    AudioTrack t;
    std::string why;
    EXPECT_TRUE(loadAudioTrack(path, t, why)) << why;
    return t;
}

using SpectrumCli = CliFixture;

TEST_F(SpectrumCli, PlotWritesANewPictureAndRefusesWhatItCannotDo) {
    const std::string src = makeWav("side.wav", 3.0, -6.0, 24);
    const std::string out = dir.file("out");
    fs::create_directory(out);
    CliRun r = run({"convert", "-q", "-1", "PA1", "--hires", "off", "-o", out, src});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string converted = out + "/side-pa1.wav";
    ASSERT_TRUE(fs::exists(converted)) << r.out;

    const std::string png = dir.file("side.png");
    r = run({"plot", "-1", "PA1", src, converted, "-o", png});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing of Qt's on the terminal
    EXPECT_EQ(pngSize(png), (std::pair<uint32_t, uint32_t>{1200, 720}));
    // The source alone, as mid and side.
    r = run({"plot", "--mid-side", src, "-o", dir.file("alone.png")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pngSize(dir.file("alone.png")).first, 1200u);

    // An existing picture is never replaced; an unreadable source writes nothing.
    const auto before = slurp(png);
    r = run({"plot", src, "-o", png});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(png), before);
    r = run({"plot", dir.file("missing.wav"), "-o", dir.file("missing.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot read"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("missing.png")));
    // Usage errors.
    EXPECT_EQ(run({"plot", src}).status, 2);
    EXPECT_EQ(run({"plot", "-1", "XX", src, "-o", dir.file("x.png")}).status, 2);
    EXPECT_EQ(run({"plot", src, converted, src, "-o", dir.file("x.png")}).status, 2);
    EXPECT_EQ(run({"convert", "--excerpt", "5", src}).status, 2);
    EXPECT_EQ(run({"convert", "--excerpt", "1,0", src}).status, 2);
}

TEST_F(SpectrumCli, ConvertPlotWritesAPictureBesideEachOutput) {
    const std::string src = makeWav("a.wav", 2.0, -6.0, 16);
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const CliRun r = run({"convert", "-q", "--plot", "-1", "HUM", "-o", out, src});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pngSize(out + "/a-hum-spectrum.png"), (std::pair<uint32_t, uint32_t>{1200, 720}));
}

// A hum-removal conversion: the measured difference of the output over the source, at the
// resolution the picture uses, is at least 40 dB down at 50 and 60 Hz.
TEST_F(SpectrumCli, HumRemovalNotchesAreFortyDbDeepInTheMeasuredDifference) {
    const std::string src = makeWav("hum.wav", 40.0, -6.0, 24);
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const CliRun r = run({"convert", "-q", "-1", "HUM", "--hires", "off", "--dither", "off", "-o", out, src});
    ASSERT_EQ(r.status, 0) << r.err;
    SpectrumComparison c;
    std::string why;
    ASSERT_TRUE(compareSpectra(src, out + "/hum-hum.wav", nullptr, {}, c, why)) << why;
    ASSERT_LE(c.source.binHz(), 0.05);
    for (double hz : {50.0, 60.0}) {
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT(c.differenceDb(ch, hz), -40.0) << hz << " Hz, channel " << ch;
    }
    // Between the notches the output is the source.
    EXPECT_NEAR(c.differenceDb(0, 80.0), 0.0, 0.5);
    EXPECT_NEAR(c.differenceDb(0, 1000.0), 0.0, 0.1);
}

// An excerpt goes through the stages with a margin on each side, so that a filter's samples
// in it are those of the whole conversion, within one step of the output's word length.
TEST_F(SpectrumCli, ExcerptsOfFilterEnhancementsEqualTheWholeConversion) {
    const std::string src = makeWav("track.wav", 24.0, -6.0, 24);
    struct Case {
        std::vector<std::string> options;
        const char* suffix;
        int rateFactor;
    };
    const std::vector<std::string> replayOnly = {
        "--set", "UseGainRanging=NO",        "--set", "UseCartridgeBalance=NO",
        "--set", "UseDiscEchoRemoval=NO",    "--set", "PhonographPopClick=1",
        "--set", "UseLpDistortionCancel=NO", "--set", "UseKestrelOne=NO",
        "--set", "UseRumbleFilter=YES",      "--set", "UseHumRemoval=YES",
        "--set", "PhonographScratch=2"};
    std::vector<Case> cases = {
        {{"-1", "HUM", "--hires", "off"}, "hum", 1},
        {{"-1", "UNL", "--hires", "off"}, "unl", 1},
        {{"-1", "PA1", "--hires", "on"}, "pa1", 2},  // with the hi-res doubling's filter too
    };
    cases[2].options.insert(cases[2].options.end(), replayOnly.begin(), replayOnly.end());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::string whole = dir.file("whole" + std::to_string(n)),
                          part = dir.file("part" + std::to_string(n));
        ++n;
        fs::create_directory(whole);
        fs::create_directory(part);
        std::vector<std::string> args = {"convert", "-q", "--dither", "off"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::vector<std::string> a = args;
        a.insert(a.end(), {"-o", whole, src});
        CliRun r = run(a);
        ASSERT_EQ(r.status, 0) << r.err;
        a = args;
        a.insert(a.end(), {"--excerpt", "9.5,4", "-o", part, src});
        r = run(a);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string name = std::string("/track-") + c.suffix + ".wav";
        const AudioTrack w = load(whole + name), p = load(part + name);
        const size_t rate = 44100 * c.rateFactor;
        ASSERT_EQ(p.frames, 4 * rate);
        const size_t first = static_cast<size_t>(9.5 * static_cast<double>(rate));
        double worst = 0.0;
        for (size_t i = 0; i < p.frames * 2; ++i)
            worst = std::max(worst, std::abs(p.samples[i] - w.samples[first * 2 + i]));
        EXPECT_LE(worst, 1.0);
    }
    // Near the start of the track the margin is shorter, and the excerpt still matches: the
    // filters start where the track starts, as in the whole conversion.
    const std::string whole = dir.file("whole0"), part = dir.file("start");
    fs::create_directory(part);
    const CliRun r = run({"convert", "-q", "--dither", "off", "-1", "HUM", "--hires", "off", "--excerpt",
                          "1,2", "-o", part, src});
    ASSERT_EQ(r.status, 0) << r.err;
    const AudioTrack w = load(whole + "/track-hum.wav"), p = load(part + "/track-hum.wav");
    ASSERT_EQ(p.frames, 2u * 44100);
    double worst = 0.0;
    for (size_t i = 0; i < p.frames * 2; ++i)
        worst = std::max(worst, std::abs(p.samples[i] - w.samples[44100 * 2 + i]));
    EXPECT_LE(worst, 1.0);
    // An excerpt beyond the end fails with its reason and writes nothing.
    const std::string late = dir.file("late");
    fs::create_directory(late);
    const CliRun beyond = run({"convert", "-1", "HUM", "--excerpt", "30,2", "-o", late, src});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.out.find("after the end"), std::string::npos) << beyond.out;
    EXPECT_TRUE(fs::is_empty(late));
}

}  // namespace
}  // namespace quiramo::test
