// Where a conversion's buffers go: in memory, in temporary files, or nowhere (refused).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>

#include "engine/AnalysisDriver.h"
#include "engine/MemoryPlan.h"
#include "engine/ProcessingDriver.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Settings.h"
#include "tests/engine/FileFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"

namespace quiramo::test {
namespace {

// Runs real conversions to compare the in-memory plan with the file-backed one. TearDown clears
// QUIRAMO_MEMORY_LIMIT so a limit set by one test does not reach the next.
class MemoryPlanTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setHost(&host_); }
    void TearDown() override {
        platform::setHost(nullptr);
        unsetenv("QUIRAMO_MEMORY_LIMIT");
    }

    // Converts with None/None into `folder`, hi-res as given (1 on, 2 off).
    std::string convert(const std::string& source, const std::string& folder, int64_t hiResType = 1) {
        AudioFile job(source, false, false);
        std::mutex lock;
        settings::SettingsMirror mirror;
        mirror.ditherType = 0;
        mirror.hiResType = hiResType;
        settings::Selection selection;
        selection.outputFormatType = catalogue::kFileWAV;
        selection.destinationOption = 2;
        selection.destinationText = folder;
        selection.suffix_1 = "-out";
        AnalyseFileThread(job, settings::makeSnapshot(lock, mirror, selection));
        ProcessFileThread(job, settings::makeSnapshot(lock, mirror, selection));
        // The destination is returned even when the state check fails, so the caller's file
        // comparison then fails on its own.
        EXPECT_EQ(job.state, kStateConverted) << job.text(Column::state);
        return job.text(Column::destinationName);
    }

    TempDir dir_;
    platform::HeadlessHost host_;
};

// Replaces each "YYYY-MM-DD hh:mm:ss" text with DATE, so two outputs written at different moments
// compare equal. Every other byte is still compared, since the bytes are copied one for one into
// the string.
std::string withoutDate(const Bytes& b) {
    return std::regex_replace(std::string(b.begin(), b.end()), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"),
                              "DATE");
}

TEST_F(MemoryPlanTest, FileBackedBuffersGiveTheSameOutputAsMemory) {
    // 600 000 frames: every full-length buffer is larger than the heap threshold.
    struct Case {
        const char* name;
        uint32_t rate;
        uint16_t bits;
        int64_t hiResType;
    };
    const Case cases[] = {
        {"hi-res doubling", 44100, 16, 1},
        {"None/None as it comes", 44100, 16, 2},
        {"192 kHz down to the stages' rate and up again", 192000, 24, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rate and hi-res setting make the folder names distinct for all three cases.
        const std::string folder = dir_.path() + "/" + std::to_string(c.rate) + "-" + std::to_string(c.hiResType);
        const std::string inMemoryFolder = folder + "-memory";
        const std::string fileFolder = folder + "-files";
        ASSERT_EQ(mkdir(inMemoryFolder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(fileFolder.c_str(), 0755), 0);
        const std::string source = WavBuilder()
                                       .pcm(2, c.rate, c.bits)
                                       .data(pcm(600000, 2, c.bits / 8))
                                       .writeTo(dir_, std::string("long-") + std::to_string(c.rate) + ".wav");

        platform::ScopedMemoryLog log;
        // The first conversion runs with no limit and should plan in memory; the second, under a 1
        // MiB limit, should back its buffers with temporary files. Both write to the same log.
        unsetenv("QUIRAMO_MEMORY_LIMIT");
        const std::string a = convert(source, inMemoryFolder, c.hiResType);
        setenv("QUIRAMO_MEMORY_LIMIT", "1M", 1);
        const std::string b = convert(source, fileFolder, c.hiResType);
        const Bytes inMemory = readFile(a);
        // The output must exceed the source samples alone, for example 600000 × 2 × 2 = 2400000
        // bytes at 16 bits.
        EXPECT_GT(inMemory.size(), 600000u * 2 * (c.bits / 8));
        EXPECT_EQ(withoutDate(inMemory), withoutDate(readFile(b)));
        bool planned = false, backed = false;
        for (const std::string& line : log.lines()) {
            // planned comes from the first run's log lines and backed from the second's, so the
            // test needs both lines somewhere in the shared log.
            planned |= line.find("fits in memory") != std::string::npos;
            backed |= line.find("QUIRAMO_MEMORY_LIMIT: 1 MiB); buffers backed by temporary files") != std::string::npos;
        }
        EXPECT_TRUE(planned);
        EXPECT_TRUE(backed) << ::testing::PrintToString(log.lines());
    }
}

// The largest set of buffers alive at once: pass-through stages hand their buffer on, the
// rate converters work in place, and only a stage writing a buffer of its own counts one,
// with its whole-track temporaries.
TEST(WorkingSet, CountsTheBuffersAliveAtOnce) {
    // 1000000 × 2 × 8 = 16000000 bytes. Samples are held as doubles whatever srcSampleBytes says,
    // here 3.
    constexpr uint64_t kTrack = 1000000 * 2 * sizeof(double);  // a million stereo frames
    struct Case {
        const char* name;
        uint32_t srcFrames, dstFrames;
        uint64_t type1, type2;
        uint32_t upsampleType;
        uint64_t expected;
    };
    const Case cases[] = {
        {"None/None: the decoded track alone", 1000000, 1000000, catalogue::kTypeNO, catalogue::kTypeNO, 1, kTrack},
        {"hi-res doubling grows it in place", 1000000, 2000000, catalogue::kTypeHR, catalogue::kTypeNO, 2,
         2 * kTrack},
        {"192 kHz halved in place, doubled again in the last buffer", 2000000, 1000000, catalogue::kTypeNO,
         catalogue::kTypeNO, 4, 3 * kTrack},
        {"a replay curve equalises in its input, beside two scratch tracks", 1000000, 1000000,
         catalogue::kTypePA1, catalogue::kTypeNO, 1, 3 * kTrack},
        {"a replay curve in stage 2 before the final doubling writes the doubled buffer", 1000000, 1000000,
         catalogue::kTypeNO, catalogue::kTypePA1, 4, 5 * kTrack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile job("x.wav", false, false);
        job.srcFrames = c.srcFrames;
        job.dstFrames = c.dstFrames;
        job.srcChannels = job.dstChannels_1 = job.dstChannels_2 = 2;
        job.srcSampleBytes = 3;
        job.filterType_1 = c.type1;
        job.filterType_2 = c.type2;
        job.upsampleType = c.upsampleType;
        // For example, hi-res doubling sets dstFrames to 2000000, and the track grown in place
        // counts 2 × kTrack.
        EXPECT_EQ(workingSetBytes(job), c.expected);
    }
}

TEST_F(MemoryPlanTest, NoRoomAnywhereIsRefusedBeforeAnyWork) {
    platform::ScopedMemoryLog log;
    // 2^62 bytes is 2^32 GiB, the 4294967296.00 GiB in the expected log line. No memory or folder
    // can hold it, so the plan is refused.
    const MemoryPlan plan = planMemory(uint64_t{1} << 62, dir_.path());
    EXPECT_EQ(plan.choice, MemoryPlan::Choice::refused);
    ASSERT_FALSE(log.lines().empty());
    // rfind with a start position of 0 can only match at the beginning, so comparing the result
    // with 0 tests that the last line starts with the text.
    EXPECT_EQ(log.lines().back().rfind("<ERROR> Working set 4294967296.00 GiB exceeds", 0), 0u) << log.lines().back();
}

}  // namespace
}  // namespace quiramo::test
