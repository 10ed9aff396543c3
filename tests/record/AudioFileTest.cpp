/*
 * Checks the AudioFile job record: the shown name and source type its constructor derives from the
 * path, its per-column row texts, and the error and warning bit texts with their fixed order. It
 * also covers the throttled progress column, cancelling from another thread, the already-processed
 * warning dialog, and buffer allocations that record failure in the job's error bits. Tests that
 * touch the host go through HostedTest, which installs a HeadlessHost that counts refreshes and
 * records dialogs and stored settings. The progress tests also give the job a clock they move by
 * hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "record/AudioFile.h"
#include "core/Progress.h"
#include "platform/Assert.h"
#include "platform/Host.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

using namespace std::chrono_literals;

// Installs a headless host of the test's own, so refreshes and dialogs can be counted.
class HostedTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setHost(&host_); }
    // setHost holds a raw pointer to the fixture's host, so it is cleared here, before host_ is
    // destroyed along with the fixture.
    void TearDown() override { platform::setHost(nullptr); }
    platform::HeadlessHost host_;
};

TEST(AudioFileInit, NameAndTypeFromThePath) {
    struct Case {
        const char* path;
        bool showExtension, showFullPath;
        const char* name;
        int type;
        const char* typeText;
    };
    // The type is 2 for WAV, 16 for FLAC, 8 for the three AIFF spellings and 0 for anything else.
    // Extensions match in any case. Only the final dot of the last component counts, so
    // song.wav.bak is unsupported.
    const Case cases[] = {
        {"/a/b/Song.wav", false, false, "Song", 2, "WAV audio"},
        {"/a/b/Song.wav", true, false, "Song.wav", 2, "WAV audio"},
        {"/a/b/Song.wav", false, true, "/a/b/Song", 2, "WAV audio"},
        {"/a/b/Song.wav", true, true, "/a/b/Song.wav", 2, "WAV audio"},
        {"/x/Song.Flac", false, false, "Song", 16, "FLAC audio"},
        {"/x/SONG.FLAC", true, false, "SONG.FLAC", 16, "FLAC audio"},
        {"/x/song.aifc", false, false, "song", 8, ""},  // the AIFF reader sets the text
        {"/x/song.AIF", false, false, "song", 8, ""},
        {"/x/song.aiff", true, false, "song.aiff", 8, ""},
        {"/x/song.WaV", false, false, "song", 2, "WAV audio"},
        {"/x/song.mp3", false, false, "song", 0, "Unsupported"},
        {"/x/song", false, false, "song", 0, "Unsupported"},
        {"/x/song.wav.bak", false, false, "song.wav", 0, "Unsupported"},
        {"/x.wav/song", false, true, "/x.wav/song", 0, "Unsupported"},  // a dot in a folder is no extension
        {"/x/.wav", false, false, ".wav", 2, "WAV audio"},              // a hidden name keeps its dot
        {"Song.wav", false, true, "Song", 2, "WAV audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " ext=" + std::to_string(c.showExtension) +
                     " full=" + std::to_string(c.showFullPath));
        // showExtension keeps the extension in the shown name, and showFullPath keeps the folder.
        // A path with no folder stays bare even when the full path is asked for.
        AudioFile job(c.path, c.showExtension, c.showFullPath);
        EXPECT_EQ(job.inputFile, c.path);
        EXPECT_EQ(job.text(Column::sourceName), c.name);
        EXPECT_EQ(job.srcFileType, c.type);
        EXPECT_EQ(job.text(Column::fileType), c.typeText);
    }
}

TEST(AudioFileInit, FreshRecordWaitsForAnalysis) {
    AudioFile job("/a/b/Song.wav", false, false);
    EXPECT_EQ(job.state, kStateWaiting);
    EXPECT_EQ(job.contextAction, 0);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning, 0);
    EXPECT_EQ(job.warning_1, 0u);
    EXPECT_EQ(job.warning_2, 0u);
    // Every column listed starts as "--", while the progress column starts empty.
    const RowTexts t = job.rowTexts();
    for (Column c : {Column::state, Column::duration, Column::frameRate, Column::channels,
                     Column::sampleSizeBits, Column::filter, Column::destinationName}) {
        EXPECT_EQ(t.get(c), "--") << columnIdentifier(c);
    }
    EXPECT_EQ(t.progressTableText, "");
    // The last-update time is set at construction, so it is never later than now.
    EXPECT_LE(job.progressTableTextLastUpdate, std::chrono::steady_clock::now());
}

TEST(AudioFileRow, ColumnIdentifiersAreTheTextNames) {
    const char* expected[kColumnCount] = {
        "sourceNameTableText", "fileTypeTableText",       "stateTableText",    "progressTableText",
        "durationTableText",   "frameRateTableText",      "channelsTableText", "sampleSizeBitsTableText",
        "filterTableText",     "destinationNameTableText"};
    AudioFile job("/x/a.wav", false, false);
    // The cast relies on Column running from 0 to kColumnCount - 1 in the order of expected.
    for (int i = 0; i < kColumnCount; ++i) {
        const auto c = static_cast<Column>(i);
        EXPECT_STREQ(columnIdentifier(c), expected[i]);
        // Each column is its own text.
        job.setText(c, expected[i]);
    }
    const RowTexts t = job.rowTexts();
    EXPECT_EQ(t.sourceNameTableText, "sourceNameTableText");
    EXPECT_EQ(t.fileTypeTableText, "fileTypeTableText");
    EXPECT_EQ(t.stateTableText, "stateTableText");
    EXPECT_EQ(t.progressTableText, "progressTableText");
    EXPECT_EQ(t.durationTableText, "durationTableText");
    EXPECT_EQ(t.frameRateTableText, "frameRateTableText");
    EXPECT_EQ(t.channelsTableText, "channelsTableText");
    EXPECT_EQ(t.sampleSizeBitsTableText, "sampleSizeBitsTableText");
    EXPECT_EQ(t.filterTableText, "filterTableText");
    EXPECT_EQ(t.destinationNameTableText, "destinationNameTableText");
    // appendText adds to the column's current text instead of replacing it.
    job.appendText(Column::fileType, " > FLAC audio");
    EXPECT_EQ(job.text(Column::fileType), "fileTypeTableText > FLAC audio");
}

TEST(ResultTexts, EveryErrorBitHasItsText) {
    const std::pair<int, const char*> rows[] = {
        {1, "Unknown error. "},
        {2, "Memory allocation error. "},
        {4, "Cannot open file. "},
        {8, "Cannot save file. "},
        {16, "Invalid file type. "},
        {32, "Invalid file header. "},
        {64, "Unsupported frame rate. "},
        {128, "Unsupported number of channels. "},
        {256, "Unsupported sample bit depth. "},
        {512, "Unsupported compression type. "},
        {1024, "Invalid audio data. "},
        {4096, "Cancelled. "},
        {16384, "Invalid frame-rate for half-speed needle drop. "},
    };
    // Each bit maps to one sentence ending in a space, so the texts can be concatenated without a
    // separator.
    std::string all;
    for (const auto& [bit, text] : rows) {
        EXPECT_EQ(errorTexts(bit), text);
        all += text;
    }
    EXPECT_EQ(errorTexts(0x7FFF), all);  // in table order; the unused bits 2048 and 8192 add nothing
    // With only the unused bits set the result is empty, not a generic message.
    EXPECT_EQ(errorTexts(2048 | 8192), "");
}

TEST(ResultTexts, ErrorTextsKeepTheirOrderWhateverOrderTheBitsWereSet) {
    for (const bool frameRateFirst : {true, false}) {
        AudioFile job("/x/a.wav", false, false);
        job.setText(Column::destinationName, "a-qw.wav");
        job.setText(Column::state, "Analysing...");
        if (frameRateFirst) {
            job.error |= kErrorFrameRate;
            job.error |= kErrorFileType;
        } else {
            job.error |= kErrorFileType;
            job.error |= kErrorFrameRate;
        }
        // showErrorTexts writes the error sentences into the state column and resets the
        // destination name to "--".
        job.showErrorTexts();
        // In both runs file type comes before frame rate: the sentences follow the table's order,
        // not the order the bits were set in.
        EXPECT_EQ(job.text(Column::state), "Invalid file type. Unsupported frame rate. ");
        EXPECT_EQ(job.text(Column::destinationName), "--");
    }
}

TEST(ResultTexts, ProcessingWarningsThenMultipleConvertsThenComplete) {
    AudioFile job("/x/a.wav", false, false);
    job.warning |= kWarningTruncated4GB;
    job.warning |= kWarningAttenuated;
    // clipdB prints with two decimals, so 3 becomes 3.00dB.
    job.clipdB = 3;
    EXPECT_EQ(
        job.processingResultText(),
        "Attenuated by 3.00dB to avoid excessive clipping. Output file truncated to 4GB limit. Complete.");

    job.warning = 0;
    EXPECT_EQ(job.processingResultText(), "Complete.");
    // warning_1 holds flags from earlier conversions. Bit 0 alone changes nothing, while bit 49
    // adds "Multiple converts."
    job.warning_1 = 1;  // earlier conversions with None only
    EXPECT_EQ(job.processingResultText(), "Complete.");
    job.warning_1 = 1 | (uint64_t{1} << 49);
    EXPECT_EQ(job.processingResultText(), "Multiple converts. Complete.");

    // Every warning, set in reverse order, comes out in the order of appending.
    job.warning_1 = 0;
    job.clipdB = 1.234;
    job.adjustDstR128Level = -16.5;
    // Ten warning bits, from 512 down to 1, are set highest first. 1.234 appears as 1.23 in both
    // clipping sentences, and -16.5 appears as -16.5 LUFS.
    for (int bit = 512; bit >= 1; bit >>= 1) job.warning |= bit;
    EXPECT_EQ(job.processingResultText(),
              "Loudness adjusted to -16.5 LUFS. "
              "Attenuated by 1.23dB to avoid excessive clipping. "
              "Excessive clipping in converted file (1.23dB). "
              "Output file truncated to 4GB limit. "
              "Header chunk has odd number of bytes. "
              "File is too short for R128 analysis. "
              "50/15 \xCE\xBCs emphasis detected. Requires CD de-emphasis equalisation. "
              "CCITT J.17 emphasis detected. Requires Radio de-emphasis equalisation. "
              "No RADAR detected for CD-4 quadraphonic decode. "
              "Failed to detect Wow! "
              "Complete.");
    // The analysis shows only the warnings both passes show.
    EXPECT_EQ(analysisWarningTexts(kWarningLoudnessAdjusted | kWarningAttenuated | kWarningExcessiveClipping),
              "");
    // Wow comes after the odd chunk although both bits were set in one expression, again in table
    // order.
    EXPECT_EQ(analysisWarningTexts(kWarningWowNotDetected | kWarningOddChunk),
              "Header chunk has odd number of bytes. Failed to detect Wow! ");
}

// The throttle against a clock the test moves, so that no test waits and none depends on
// how fast the machine runs it.
class ProgressText : public HostedTest {
  protected:
    static std::chrono::steady_clock::time_point now() { return clock_; }
    static void advance(std::chrono::milliseconds by) { clock_ += by; }
    // The job's clock is a plain static that now() reads and advance() moves. SetUp resets it for
    // every test to an hour past the clock's zero.
    static inline std::chrono::steady_clock::time_point clock_{};
    void SetUp() override {
        HostedTest::SetUp();
        clock_ = std::chrono::steady_clock::time_point{} + 1h;
    }
};

TEST_F(ProgressText, ThrottlesTheMiddleValuesButNotTheEnds) {
    AudioFile job("/x/a.wav", false, false);
    // The job reads time through progressClock, so the throttle sees only the test's clock.
    job.progressClock = &now;
    // 0 shows at once and causes one host refresh.
    EXPECT_TRUE(job.updateProgressTableText(0));
    EXPECT_EQ(job.text(Column::progress), "0%");
    EXPECT_EQ(host_.refreshCount(), 1u);
    for (unsigned p : {1u, 2u, 3u}) {
        advance(30ms);
        // 30, 60 and 90 ms after the last change are all inside the 0.1 s wait. Each call is
        // accepted and returns true, yet the column stays at 0% and nothing is redrawn.
        EXPECT_TRUE(job.updateProgressTableText(p));
    }
    EXPECT_EQ(job.text(Column::progress), "0%");
    EXPECT_EQ(host_.refreshCount(), 1u);  // nothing changed, nothing to redraw

    // 100 shows at once, even inside the wait.
    EXPECT_TRUE(job.updateProgressTableText(100));
    EXPECT_EQ(job.text(Column::progress), "100%");
    EXPECT_EQ(host_.refreshCount(), 2u);

    // A report above 100 is shown as 100%.
    EXPECT_TRUE(job.updateProgressTableText(250));  // capped by the report itself
    EXPECT_EQ(job.text(Column::progress), "100%");

    // A middle value shows once more than 0.1 s has passed since the last change, and
    // restarts the wait.
    job.updateProgressTableText(0);
    // 0 shows at once as well and restarts the wait from the current clock.
    EXPECT_EQ(job.text(Column::progress), "0%");
    advance(100ms);
    EXPECT_TRUE(job.updateProgressTableText(41));
    EXPECT_EQ(job.text(Column::progress), "0%") << "exactly 0.1 s is not more";
    const unsigned before = host_.refreshCount();
    advance(1ms);
    EXPECT_TRUE(job.updateProgressTableText(42));
    EXPECT_EQ(job.text(Column::progress), "42%");
    EXPECT_EQ(host_.refreshCount(), before + 1);
    advance(60ms);
    EXPECT_TRUE(job.updateProgressTableText(43));
    // 43 comes only 60 ms after 42 was shown, so it waits.
    EXPECT_EQ(job.text(Column::progress), "42%");
    advance(41ms);
    EXPECT_TRUE(job.updateProgressTableText(44));
    // 44 comes 101 ms after 42 but only 41 ms after 43. It shows because the wait counts from the
    // last shown change, not from the last call.
    EXPECT_EQ(job.text(Column::progress), "44%");
}

TEST_F(ProgressText, CancelFromAnotherThreadStopsTheLoopAtItsNextStep) {
    AudioFile job("/x/a.wav", false, false);
    std::atomic<bool> running{false};
    std::atomic<bool> stoppedByProgress{false};
    std::thread worker([&] {
        // A long loop of a pass: one progress step per sample, reporting every 1000.
        Progress progress = jobProgress(job, 1000, 0);
        running = true;
        // 2^40 steps would take far too long to finish, so the worker ends only when step returns
        // false after the cancel.
        for (uint64_t i = 0; i < (uint64_t{1} << 40); ++i) {
            if (!progress.step()) {
                stoppedByProgress = true;
                return;
            }
        }
    });
    while (!running) std::this_thread::yield();
    // The cancel is sent only once the worker is inside the loop, so the stop must come from step
    // itself.
    std::thread canceller([&] { job.requestCancel(); });
    canceller.join();
    worker.join();
    EXPECT_TRUE(stoppedByProgress);
    EXPECT_TRUE(job.cancelRequested());
    EXPECT_EQ(job.error, kErrorCancelled);
    // After a cancel, updateProgressTableText returns false, which tells its caller to stop.
    EXPECT_FALSE(job.updateProgressTableText(0));
    job.showErrorTexts();
    EXPECT_EQ(job.text(Column::state), "Cancelled. ");
}

TEST_F(ProgressText, NoCancelMeansGoOn) {
    AudioFile job("/x/a.wav", false, false);
    // checkCancelled returns false and leaves error untouched until requestCancel. From then on it
    // returns true and sets the cancelled bit.
    EXPECT_FALSE(job.checkCancelled());
    EXPECT_EQ(job.error, 0);
    job.requestCancel();
    EXPECT_TRUE(job.checkCancelled());
    EXPECT_EQ(errorTexts(job.error), "Cancelled. ");
}

class AlreadyProcessed : public HostedTest {};

TEST_F(AlreadyProcessed, ShowsTheTextAndSwitchesTheWarningOffWhenTicked) {
    AudioFile job("/x/a.wav", false, false);
    // The first call shows the warning naming the processor, and stores WarnPreprocess as YES
    // while the box is unticked.
    job.ShowFileAlreadyProcessedWarning("QUERNWALD");
    ASSERT_EQ(host_.warningsShown().size(), 1u);
    EXPECT_EQ(host_.warningsShown()[0], "This source file has already been processed with QUERNWALD.");
    EXPECT_EQ(host_.readStoredSetting("WarnPreprocess"), "YES");

    // The host now acts as if the box were ticked. The warning still shows this time, and the
    // stored setting turns to NO.
    host_.setSuppressAlreadyProcessed(true);
    job.ShowFileAlreadyProcessedWarning("Hi-Res");
    EXPECT_EQ(host_.warningsShown().back(), "This source file has already been processed with Hi-Res.");
    EXPECT_EQ(host_.readStoredSetting("WarnPreprocess"), "NO");
}

TEST(CreateSrcAudioData, CopiesExactlyTheAnnouncedBytes) {
    AudioFile job("/x/a.wav", false, false);
    // 3 frames times 2 channels times 3 bytes is 18, matching the buffer exactly.
    job.srcFrames = 3;
    job.srcChannels = 2;
    job.srcSampleBytes = 3;
    std::vector<uint8_t> bytes(18);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    CreateSrcAudioData(job, bytes.data(), bytes.size());
    EXPECT_EQ(job.error, 0);
    ASSERT_EQ(job.srcAudioData.size(), 18u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), job.srcAudioData.begin()));
}

TEST(CreateSrcAudioData, ASizeMismatchIsAProgrammingError) {
    AudioFile job("/x/a.wav", false, false);
    job.srcFrames = 3;
    job.srcChannels = 2;
    // 3 times 2 times 2 is 12 but 13 bytes are given, so the call asserts and srcAudioData stays
    // empty.
    job.srcSampleBytes = 2;
    std::vector<uint8_t> bytes(13);
    try {
        CreateSrcAudioData(job, bytes.data(), bytes.size());
        FAIL() << "no assertion";
    } catch (const platform::AssertionError& e) {
        EXPECT_STREQ(e.what(), "Unexpected dataSize in CreateSrcAudioData");
    }
    EXPECT_TRUE(job.srcAudioData.empty());

    // Counts whose product wraps round 64 bits must not pass as a match: 2^31 × 2^31 × 4
    // wraps to 0, which would accept an absurd header as an empty source.
    job.srcFrames = 0x80000000u;
    job.srcChannels = 0x80000000u;
    job.srcSampleBytes = 4;
    EXPECT_THROW(CreateSrcAudioData(job, bytes.data(), 0), platform::AssertionError);
}

TEST(CreateSrcAudioData, AFailedAllocationSetsError2) {
    struct LimitGuard {
        // The guard lifts the limit again by setting 0 whenever the test leaves, even when an
        // assertion returns early.
        ~LimitGuard() { setAllocationLimitForTesting(0); }
    } guard;
    platform::ScopedMemoryLog log;
    AudioFile job("/x/a.wav", false, false);
    job.srcFrames = 1000;
    job.srcChannels = 2;
    job.srcSampleBytes = 2;
    std::vector<uint8_t> bytes(4000);
    setAllocationLimitForTesting(1024);
    // 1000 times 2 times 2 is 4000 bytes, over the 1024-byte limit. The failure is recorded as
    // kErrorMemory with one logged line, not thrown.
    CreateSrcAudioData(job, bytes.data(), bytes.size());
    EXPECT_EQ(job.error, kErrorMemory);
    EXPECT_TRUE(job.srcAudioData.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<ERROR> Memory allocation"});
}


// Allocation failures of the job's buffers and the job-bound progress report.
struct AllocationLimit {
    explicit AllocationLimit(size_t bytes) { setAllocationLimitForTesting(bytes); }
    // Lifts the limit again when the block's scope ends.
    ~AllocationLimit() { setAllocationLimitForTesting(0); }
};

TEST(AllocateBuffer, AFailureLogsAndSetsError2) {
    platform::ScopedMemoryLog log;
    AudioFile job("/x/a.wav", false, false);
    SampleBuffer samples;
    ByteBuffer bytes;
    {
        AllocationLimit limit(4096);
        // 512 samples exactly filling 4096 bytes means 8 bytes per SampleBuffer element, so 513
        // would need 4104.
        EXPECT_TRUE(allocateBuffer(job, samples, 512));  // exactly at the limit
        EXPECT_EQ(job.error, 0);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_FALSE(allocateBuffer(job, samples, 513));
        // A failed allocation leaves the buffer empty rather than keeping its earlier 512 samples.
        EXPECT_TRUE(samples.empty());
        EXPECT_FALSE(allocateBuffer(job, bytes, 4097));
    }
    EXPECT_EQ(job.error, kErrorMemory);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"<ERROR> Memory allocation", "<ERROR> Memory allocation"}));
    // With the limit lifted, the same request that failed now succeeds.
    EXPECT_TRUE(allocateBuffer(job, bytes, 4097));
    EXPECT_EQ(bytes.size(), 4097u);
}

TEST(JobProgress, DrivesTheProgressColumn) {
    AudioFile job("/x/a.wav", false, false);
    Progress p = jobProgress(job, 1, 98);
    // Moving the last update a second into the past puts the next middle value beyond the 0.1 s
    // wait, so starting from 98 one step shows 99% at once.
    job.progressTableTextLastUpdate -= std::chrono::seconds(1);
    ASSERT_TRUE(p.step());
    EXPECT_EQ(job.text(Column::progress), "99%");
    ASSERT_TRUE(p.steps(5));  // 100 shows at once, beyond 100 stays 100
    EXPECT_EQ(job.text(Column::progress), "100%");
    job.requestCancel();
    // After requestCancel, step returns false and kErrorCancelled is recorded in error.
    EXPECT_FALSE(p.step());
    EXPECT_EQ(job.error, kErrorCancelled);
}

}  // namespace
}  // namespace quiramo
