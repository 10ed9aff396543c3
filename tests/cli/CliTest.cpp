// The command line as a user runs it: real files in a temporary folder, a settings folder
// of the test's own, and the exit status, standard output and files on disk checked.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

// Status -1 when the shell did not exit normally; otherwise its exit status.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps s in single quotes for sh, turning each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class CliTest : public ::testing::Test {
protected:
    // Each test gets an empty settings folder, so each test starts from the stored defaults.
    void SetUp() override { fs::create_directories(dir.file("config")); }

    CliRun run(const std::vector<std::string>& args) const {
        // The variable prefix applies to this one command only, pointing the tool's settings at
        // the test's folder.
        std::string cmd = "XDG_CONFIG_HOME=" + quote(dir.file("config")) + " " + quote(QUIRAMO_CLI_PATH);
        for (const auto& a : args) cmd += " " + quote(a);
        // Both streams go to files that each run overwrites, so they hold only the last run's
        // output. Standard input from /dev/null keeps the tool from waiting for input.
        cmd += " >" + quote(dir.file("stdout")) + " 2>" + quote(dir.file("stderr")) + " </dev/null";
        CliRun r;
        // std::system returns a wait status. WIFEXITED is false when a signal ended the shell,
        // hence -1.
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir.file("stdout"));
        r.err = slurp(dir.file("stderr"));
        return r;
    }

    // A 16-bit stereo 44.1 kHz WAV with a quiet two-tone signal.
    std::string makeWav(const std::string& name, uint32_t frames = 4410) const {
        std::vector<uint8_t> samples;
        // Frames are interleaved left then right: 440 Hz at amplitude 8000 and 660 Hz at -6000,
        // both inside int16. The default of 4410 frames is 0.1 s.
        for (uint32_t i = 0; i < frames; ++i) {
            const double t = i / 44100.0;
            // Casting int16 to uint16 keeps the two's-complement bits, so negative samples are
            // written correctly as little-endian.
            bytes::appendU16LE(samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * t)))));
            bytes::appendU16LE(samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(-6000 * std::sin(2 * M_PI * 660 * t)))));
        }
        return WavBuilder().pcm(2, 44100, 16).data(samples).writeTo(dir, name);
    }

    TempDir dir;
};

TEST_F(CliTest, ConvertWritesSuffixedFileThenNumberedNameOnClash) {
    const std::string src = makeWav("song.wav");
    const std::string before = slurp(src);
    fs::create_directories(dir.file("out"));

    // HiResType=2, which the comment below calls hi-res off, keeps 44.1 kHz 16 bits. That is why
    // the result line has no bracket.
    CliRun first = run({"convert", "-o", dir.file("out"), "--set", "HiResType=2", src});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, src + " -> " + dir.file("out/song-no.wav") + ": Complete.\n");
    CliRun second = run({"convert", "-o", dir.file("out"), "--set", "HiResType=2", src});
    EXPECT_EQ(second.status, 0) << second.err;
    // The same conversion again finds song-no.wav taken and numbers the new name -1.
    EXPECT_EQ(second.out, src + " -> " + dir.file("out/song-no-1.wav") + ": Complete.\n");

    // With hi-res off and no enhancement, the samples come back exactly: same bytes after
    // the 44-byte header, followed by the 66-byte signature chunk.
    const std::string out = slurp(dir.file("out/song-no.wav"));
    // The output is the source plus 66 bytes: the same 44-byte header size and sample bytes, then
    // the signature chunk.
    ASSERT_EQ(out.size(), before.size() + 66);
    // Samples are compared from byte 44, past the canonical WAV header.
    EXPECT_EQ(out.substr(44, before.size() - 44), before.substr(44));
    EXPECT_EQ(slurp(src), before) << "the source must never change";
    EXPECT_NE(first.err.find("1 converted, 0 failed"), std::string::npos) << first.err;
}

TEST_F(CliTest, ExitStatusSaysWhetherEveryFileConverted) {
    const std::string good = makeWav("good.wav");
    const std::string bad = WavBuilder().riffId("RIFX").pcm(2, 44100, 16).data(400).writeTo(dir, "bad.wav");
    const std::string other = dir.file("notes.mp3");
    std::ofstream(other) << "not audio";

    CliRun r = run({"analyse", good, bad, other});
    // One good file out of three still gives status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(good + ": Ready to convert. \n"), std::string::npos) << r.out;
    // The reason follows the row's text.
    EXPECT_NE(r.out.find(bad + ": Invalid file header. (Unexpected chunk ID: RIFX)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(other + ": Invalid file type. \n"), std::string::npos) << r.out;
    // analyse never writes an output, even for the good file.
    EXPECT_FALSE(fs::exists(dir.file("bad-no.wav")));

    // With every file good, the status is 0.
    EXPECT_EQ(run({"analyse", good}).status, 0);
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndSayWhatIsAllowed) {
    const std::string src = makeWav("song.wav");
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    };
    const std::vector<Case> cases = {
        {{"convert", "-1", "NO", "-2", "HR", src}, "allowed as enhancement 2: NO"},
        {{"convert", "-1", "XX", src}, "unknown enhancement code 'XX'"},
        {{"convert", "-f", "wav-c", src}, "needs a multichannel enhancement"},
        {{"convert", "-f", "mp3", src}, "unknown output format 'mp3'"},
        {{"convert", "--set", "DitherType", src}, "KEY=VALUE"},
        {{"convert", "--set", "ClipThreshold=-1", src}, "must be positive"},
        {{"convert"}, "needs at least one FILE"},
        {{"frobnicate"}, "unknown command"},
        {{"convert", "--bogus", src}, "unknown or incomplete option"},
        {{"convert", "-o", dir.file("missing"), src}, "does not exist"},
    };
    // Each refused command exits 2, names the problem on standard error and prints nothing on
    // standard output.
    for (const auto& c : cases) {
        CliRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.mentions;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A refused run writes nothing: the folder (where converted files go by default) holds
    // what the test put there and no output, finished or partial.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"config", "song.wav", "stderr", "stdout"}));
}

TEST_F(CliTest, ReportPrintsTheMetricsSectionsOfEachFile) {
    const std::string src = makeWav("song.wav");
    // No -o, so the output lands beside the source, and --report adds the metrics sections after
    // the result line.
    CliRun r = run({"convert", "--report", "--set", "HiResType=2", src});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) got.push_back(line);
    // At least the result line, both section headers, their file name lines and the closing blank
    // line.
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], src + " -> " + dir.file("song-no.wav") + ": Complete.");
    EXPECT_EQ(got[1], "==== SOURCE AUDIO FILE 1 ====");
    EXPECT_EQ(got[2], "File Name = " + src);
    // Searched for rather than indexed, since the number of source metric lines may vary.
    const auto converted = std::find(got.begin(), got.end(), "==== CONVERTED AUDIO FILE 1 ====");
    ASSERT_NE(converted, got.end());
    EXPECT_EQ(*(converted + 1), "File Name = " + dir.file("song-no.wav"));
    // The report ends with an empty line.
    EXPECT_EQ(got.back(), "");
}

TEST_F(CliTest, SettingsAreStoredButRunOverridesAreNot) {
    CliRun show = run({"settings"});
    ASSERT_EQ(show.status, 0);
    EXPECT_NE(show.out.find("HiResType = 1\n"), std::string::npos);
    EXPECT_NE(show.out.find("FileSuffixQWT = -qwt\n"), std::string::npos);

    EXPECT_EQ(run({"settings", "FileSuffixNO", "-plain"}).status, 0);
    // A suffix containing a slash is refused with a usage status, and the stored value stays
    // -plain.
    EXPECT_EQ(run({"settings", "FileSuffixNO", "a/b"}).status, 2);
    EXPECT_EQ(run({"settings", "Mode", "3"}).status, 2);
    EXPECT_NE(run({"settings"}).out.find("FileSuffixNO = -plain\n"), std::string::npos);

    // The stored suffix names the file; --set changes this run only.
    const std::string src = makeWav("song.wav");
    // Two --set options apply to this run together; the stored suffix is not changed.
    CliRun r = run({"convert", "--set", "HiResType=2", "--set", "FileSuffixNO=-once", src});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("song-once.wav")));
    EXPECT_NE(run({"settings"}).out.find("FileSuffixNO = -plain\n"), std::string::npos);
}

TEST_F(CliTest, HiResSettingDecidesTheOutputWordLength) {
    const std::string src = makeWav("song.wav");
    fs::create_directories(dir.file("off"));
    ASSERT_EQ(run({"convert", "-o", dir.file("off"), "--set", "HiResType=2", src}).status, 0);
    const std::string off = slurp(dir.file("off/song-no.wav"));
    // Byte 34 of a canonical 44-byte WAV header is the bits-per-sample field, here 16 with hi-res
    // off.
    EXPECT_EQ(bytes::readU16LE(reinterpret_cast<const uint8_t*>(off.data()) + 34), 16);
}

// What sox says of a file: its rate, channels, bits and sample count per channel.
std::string soxInfo(const TempDir& dir, const std::string& file) {
    // sox output and errors both go to one file. On failure its text is returned prefixed, so the
    // failed find prints it.
    const std::string cmd = "sox --i " + quote(file) + " >" + quote(dir.file("soxi")) + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return "sox failed: " + slurp(dir.file("soxi"));
    return slurp(dir.file("soxi"));
}

TEST_F(CliTest, RatesSurviveTheRoundTripAndHiResDoublesBaseRates) {
    // Skipped rather than failed when sox is not on the PATH.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    // A 192 kHz 24-bit source is processed at half rate and comes back at 192 kHz.
    std::vector<uint8_t> samples;
    for (uint32_t i = 0; i < 19200; ++i) {
        // 19200 frames is 0.1 s at 192 kHz, with a 1 kHz sine at amplitude 2000000 within 24-bit
        // range. Negative values cast to uint32 keep their two's complement in the low three
        // bytes.
        const auto v = static_cast<uint32_t>(std::lround(2000000 * std::sin(2 * M_PI * 1000 * i / 192000.0)));
        bytes::appendU24LE(samples, v);
        bytes::appendU24LE(samples, v);
    }
    const std::string high = WavBuilder().pcm(2, 192000, 24).data(samples).writeTo(dir, "high.wav");
    // No --set, so the stored defaults apply, and the 192 kHz source must come back at its own
    // rate and length.
    ASSERT_EQ(run({"convert", high}).status, 0);
    const std::string highInfo = soxInfo(dir, dir.file("high-no.wav"));
    EXPECT_NE(highInfo.find("Sample Rate    : 192000"), std::string::npos) << highInfo;
    EXPECT_NE(highInfo.find("Precision      : 24-bit"), std::string::npos) << highInfo;
    EXPECT_NE(highInfo.find("19200 samples"), std::string::npos) << highInfo;

    // Hi-res on (the stored default): 44.1 kHz 16-bit becomes 88.2 kHz 24-bit, twice the frames.
    const std::string base = makeWav("base.wav", 4410);
    ASSERT_EQ(run({"convert", base}).status, 0);
    const std::string baseInfo = soxInfo(dir, dir.file("base-no.wav"));
    EXPECT_NE(baseInfo.find("Sample Rate    : 88200"), std::string::npos) << baseInfo;
    EXPECT_NE(baseInfo.find("Precision      : 24-bit"), std::string::npos) << baseInfo;
    // 4410 frames at 44.1 kHz doubled to 88.2 kHz gives 8820.
    EXPECT_NE(baseInfo.find("8820 samples"), std::string::npos) << baseInfo;
}

TEST_F(CliTest, SoxReadsWhatWeWrite) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    // 44100 frames is one second, and with hi-res off the output keeps 44100 samples at 16 bits.
    const std::string src = makeWav("song.wav", 44100);
    ASSERT_EQ(run({"convert", "--set", "HiResType=2", src}).status, 0);
    const std::string cmd = "sox --i " + quote(dir.file("song-no.wav")) + " >" + quote(dir.file("soxi")) + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir.file("soxi"));
    const std::string info = slurp(dir.file("soxi"));
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
    EXPECT_NE(info.find("44100 samples"), std::string::npos) << info;
}

}  // namespace
}  // namespace quiramo::test
