// An LP side restored and equalised from the command line: a 96 kHz 24-bit needle-drop with
// every stage of the phonograph chain switched on for the run, converted with the RIAA curve,
// read back by sox, and the verbose log checked for each stage once, in the chain's order.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

// A needle-drop of `seconds` at 24 bits: per channel its own low-passed noise plus tones that
// differ between the channels, a quiet run-in groove (half a second of near silence) and a
// click every 80 ms.
std::string makeNeedleDrop(const TempDir& dir, const std::string& name, uint32_t rate, double seconds) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const double pi = std::numbers::pi, a = std::exp(-2.0 * pi * 2000.0 / rate);
    const double tones[2][3] = {{63.0, 1000.0, 9000.0}, {110.0, 2500.0, 15000.0}};
    double lp[2] = {0.0, 0.0};
    std::vector<uint8_t> data;
    for (uint32_t n = 0; n < frames; ++n) {
        const bool runIn = n < rate / 2;
        for (int c = 0; c < 2; ++c) {
            lp[c] = (1.0 - a) * white(gen) + a * lp[c];
            double x = 0.4 * lp[c];
            for (double hz : tones[c]) x += 0.06 * std::sin(2.0 * pi * hz * n / rate + c);
            if (runIn) x *= 0.0002;
            if (!runIn && n % (rate * 8 / 100) == 0) x += c == 0 ? 0.5 : -0.4;
            const double v = std::clamp(x, -1.0, 1.0) * 8388607.0;
            bytes::appendU24LE(data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v))));
        }
    }
    return WavBuilder().pcm(2, rate, 24).data(data).writeTo(dir, name);
}

class PhonographCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("sox")) GTEST_SKIP() << "sox is not installed";
        fs::create_directories(dir.file("config"));
        fs::create_directories(dir.file("out"));
    }

    int run(const std::vector<std::string>& args) const {
        std::string cmd =
            "XDG_CONFIG_HOME=" + shellQuote(dir.file("config")) + " " + shellQuote(QUIRAMO_CLI_PATH);
        for (const auto& a : args) cmd += " " + shellQuote(a);
        cmd += " >" + shellQuote(dir.file("stdout")) + " 2>" + shellQuote(dir.file("stderr")) + " </dev/null";
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    TempDir dir;
};

TEST_F(PhonographCliTest, RestoresAndEqualisesANeedleDropWithEveryStage) {
    const std::string src = makeNeedleDrop(dir, "side.wav", 96000, 3.0);
    const std::string before = slurp(src);
    const std::vector<std::string> sets = {
        "UseGainRanging=YES",
        "UseCartridgeBalance=YES",
        "UseDiscEchoRemoval=YES",
        "UseWowCorrection=YES",
        "UsePhlux2ResponseCorrection=YES",
        "PhonographPopClick=2",
        "UseLpDistortionCancel=YES",
        "PhonographScratch=3",
        "UseKestrelOne=YES",
        "UseRumbleFilter=YES",
        "UseHumRemoval=YES",
    };
    std::vector<std::string> args = {"convert", "-v", "-1", "PA1", "-o", dir.file("out")};
    for (const std::string& s : sets) {
        args.push_back("--set");
        args.push_back(s);
    }
    args.push_back(src);
    ASSERT_EQ(run(args), 0) << slurp(dir.file("stderr"));

    const std::string out = dir.file("out/side-pa1.wav");
    ASSERT_TRUE(fs::exists(out)) << slurp(dir.file("stdout"));
    const std::string info = captureCommand("sox --i " + shellQuote(out) + " 2>&1");
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 96000"), std::string::npos) << info;
    EXPECT_NE(info.find("Precision      : 24-bit"), std::string::npos) << info;
    EXPECT_NE(info.find("Duration       : 00:00:03.00"), std::string::npos) << info;
    EXPECT_EQ(runCommand("sox " + shellQuote(out) + " -n 2>/dev/null"), 0);
    // Not silence: sox's own statistics of the restored side.
    const std::string stat = captureCommand("sox " + shellQuote(out) + " -n stat 2>&1");
    const auto rms = stat.find("RMS     amplitude:");
    ASSERT_NE(rms, std::string::npos) << stat;
    EXPECT_GT(std::stod(stat.substr(rms + 18)), 0.01) << stat;
    EXPECT_EQ(slurp(src), before);

    // The stage lines of the log, each once and in order.
    const std::string log = slurp(dir.file("stderr"));
    const std::vector<std::string> stages = {
        "<Info>  Gain Ranging applied to 5 x 100mS chunks",
        "<Info>  Cartridge Channel Balance: L/R RMS Ratio = ",
        "<Info>  Disc Echo Removal\n",
        "<WARNING> Cannot detect any Wow! to correct",
        "<Info>  DAROZ-AD Response Correction\n",
        "<Info>  Pop-Click Removal\n",
        "<Info>  LP Distortion Cancellation\n",
        "<Info>  Gradient Needle-Scratch Removal\n",
        "<Info>  Exciter chain\n",
        "<Info>  Kestrel ONE\n",
        "<Info>  Phonograph EQ A1 (RIAA)\n",
        "<Info>  + Veltrane Rumble Filter\n",
        "<Info>  Hum Removal\n",
    };
    size_t at = 0;
    for (const std::string& stage : stages) {
        const size_t found = log.find(stage);
        ASSERT_NE(found, std::string::npos) << stage << "\n" << log;
        EXPECT_EQ(log.find(stage, found + 1), std::string::npos) << "twice: " << stage;
        EXPECT_GE(found, at) << "out of order: " << stage;
        at = found;
    }
    // Three seconds hold less than two revolutions: wow correction finds nothing to lock to,
    // and the result line says so.
    EXPECT_NE(slurp(dir.file("stdout")).find("Failed to detect Wow! "), std::string::npos)
        << slurp(dir.file("stdout"));
}

}  // namespace
}  // namespace quiramo::test
