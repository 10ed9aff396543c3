// Stopping a run with a signal, against the real binary: the exit status, the output folder
// left without a file or a temporary one, and the sources as they were.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

class CliSignals : public CliFixture {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        fs::create_directories(out());
        // Two minutes of audio: its conversion lasts long enough for the signal to land
        // in the middle of it, however fast the machine.
        source = makeWav("long.wav", 120.0);
        sourceBytes = slurp(source);
    }
    std::string out() const { return dir.file("out"); }
    // Everything in the output folder, hidden files included.
    std::vector<std::string> outputs() const { return folderEntries(out()); }
    void expectSourceUnchanged() const {
        EXPECT_EQ(slurp(source), sourceBytes) << "the source must never change";
    }

    std::string source;
    std::string sourceBytes;
};

TEST_F(CliSignals, EachStopSignalCancelsAndExitsWithItsNumber) {
    struct Case {
        const char* name;
        int signal;
        const char* format;
        const char* waitFor;  // the log line after which the signal is sent
        int status;
    };
    const Case cases[] = {
        // A closed terminal during a FLAC encode once left a hidden temporary file.
        {"SIGHUP while FLAC encodes", SIGHUP, "flac", "<Info> Creating destination buffer", 129},
        {"SIGTERM while processing", SIGTERM, "wav", "<Info> Processing audio file", 143},
        {"SIGINT while processing", SIGINT, "aiff", "<Info> Processing audio file", 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliChild child({"convert", "-v", "-f", c.format, "-o", out(), source}, configHome());
        ASSERT_TRUE(child.waitForError(c.waitFor)) << child.err();
        child.signal(c.signal);
        EXPECT_EQ(child.finish(), c.status) << child.err();
        EXPECT_FALSE(child.killedBySignal());
        EXPECT_EQ(outputs(), std::vector<std::string>{}) << "nothing may be left in the output folder";
        EXPECT_NE(child.out().find(source + ": Cancelled. "), std::string::npos) << child.out();
        EXPECT_NE(child.err().find("stopped"), std::string::npos) << child.err();
        expectSourceUnchanged();
    }
}

TEST_F(CliSignals, ASecondCtrlCQuitsAtOnceAndStillLeavesNothing) {
    CliChild child({"convert", "-v", "-f", "flac", "-o", out(), source, source}, configHome());
    ASSERT_TRUE(child.waitForError("<Info> Creating destination buffer")) << child.err();
    child.signal(SIGINT);
    child.signal(SIGINT);
    EXPECT_EQ(child.finish(), 130) << child.err();
    EXPECT_FALSE(child.killedBySignal());
    EXPECT_EQ(outputs(), std::vector<std::string>{});
    expectSourceUnchanged();
}

// An unnamed output file has no name to leave behind, whatever ends the process: here the
// FLAC encoder, which writes its file as it goes, is killed half-way.
TEST_F(CliSignals, EvenSigkillLeavesNoPartialFile) {
    if (!supportsUnnamedFiles(out())) GTEST_SKIP() << "this file system cannot make unnamed files";
    CliChild child({"convert", "-v", "-f", "flac", "-o", out(), source}, configHome());
    ASSERT_TRUE(child.waitForError("<Info> Creating destination buffer")) << child.err();
    child.signal(SIGKILL);
    child.finish();
    EXPECT_EQ(child.killedBy(), SIGKILL);
    EXPECT_EQ(outputs(), std::vector<std::string>{});
    expectSourceUnchanged();
}

// `quiramo-cli convert ... | head -1`: the reader goes after the first line, and the batch
// stops there instead of converting on unseen, or dying half-way through a file.
TEST_F(CliSignals, AClosedStandardOutputCancelsTheBatch) {
    const std::string first = makeWav("a-first.wav", 1.0);
    const std::string third = makeWav("c-third.wav", 1.0);
    CliChild child({"convert", "-o", out(), first, source, third}, configHome());
    ASSERT_TRUE(child.waitForOutputLine()) << child.err();
    EXPECT_EQ(child.out(), first + " -> " + out() + "/a-first-no.wav: Complete. [88200 Hz, 24 bits]\n");
    child.closeOutput();
    EXPECT_EQ(child.finish(), 141) << child.err();
    EXPECT_FALSE(child.killedBySignal());
    EXPECT_EQ(outputs(), std::vector<std::string>{"a-first-no.wav"});
    EXPECT_NE(child.err().find("stopped (Broken pipe)"), std::string::npos) << child.err();
    expectSourceUnchanged();
}

}  // namespace
}  // namespace quiramo::test
