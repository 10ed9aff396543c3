/*
 * These tests check AnalyseAudioMetricsR128 on an AudioFile job. The helpers load either the
 * source buffer (measured at point 1) or the converted buffer (measured at point 4) and seed every
 * loudness field with kUnset, so a figure the analysis never wrote still compares equal to it.
 * Each test then checks the stored figures, the report lines, the captured log, the warning and
 * error bits, and in the adjustment cases the samples. One test re-measures with an R128Meter of
 * its own to get the figures the adjustment starts from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "record/AudioFile.h"
#include "core/Buffer.h"
#include "measurement/Loudness.h"
#include "measurement/R128Meter.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "tests/measurement/ProgrammeSignals.h"

namespace quiramo {
namespace {

// Every figure field is set to this before analysis, so EXPECT_EQ against it shows that the
// analysis left the field untouched.
constexpr double kUnset = 12.5;  // a value no measurement here produces

// Sizes the buffer to the interleaved sample count, then copies the samples in unchanged.
void fill(SampleBuffer& buffer, const std::vector<double>& samples) {
    ASSERT_TRUE(buffer.allocate(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.begin());
}

// A job whose converted buffer holds the samples, loudness measured at point 4.
void setConverted(AudioFile& job, const std::vector<double>& samples, double rate, unsigned channels,
                  unsigned bits) {
    fill(job.audioBuf_2, samples);
    // Frames are samples divided by channels: 12 s of stereo at 44100 Hz is 1,058,400 samples, or
    // 529,200 frames.
    job.dstFrames = static_cast<uint32_t>(samples.size() / channels);
    job.dstFrameRate = rate;
    job.dstChannels_2 = channels;
    job.dstSampleBits = bits;
    job.calculateDstR128 = true;
    job.dstLoudnessValue = job.dstLoudnessRange = job.dstMaxTruePeakLevel = kUnset;
    job.dstMaxMomentaryLoudness = job.dstMaxShortTermLoudness = kUnset;
}

// The source is always loaded as stereo, so its frame count is half the sample count.
void setSource(AudioFile& job, const std::vector<double>& samples, double rate, unsigned bits) {
    fill(job.audioIn, samples);
    job.srcFrames = static_cast<uint32_t>(samples.size() / 2);
    job.srcFrameRate = rate;
    job.srcChannels = 2;
    job.srcSampleBits = bits;
    job.calculateSrcR128 = true;
    job.srcLoudnessValue = job.srcLoudnessRange = job.srcMaxTruePeakLevel = kUnset;
    job.srcMaxMomentaryLoudness = job.srcMaxShortTermLoudness = kUnset;
}

// Counts exact whole-line matches, so a check for 1 shows that a message was logged once and not
// repeated.
size_t countLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

// The report of the source: the header, then the five figures as stored, in this order.
TEST(LoudnessTest, SourceReportCarriesTheStoredFigures) {
    AudioFile job("/music/a.wav", false, false);
    setSource(job, test::sine(44100.0, 12.0, 997.0, -20.0, 16), 44100.0, 16);
    platform::ScopedMemoryLog log;
    // Point 1 selects the source audio, and the scoped log captures everything the analysis
    // writes.
    AnalyseAudioMetricsR128(job, 1);

    EXPECT_NEAR(job.srcLoudnessValue, -20.04, 0.01);
    EXPECT_NEAR(job.srcMaxTruePeakLevel, -20.0, 0.02);
    // The expected lines are formatted from the stored values, so this checks the wording, the
    // order and the three decimals, not the measured numbers themselves.
    const std::vector<std::string> expected = {
        "---- R128 Metrics ----",
        platform::format("Loudness Value = %.3f LUFS", job.srcLoudnessValue),
        platform::format("Loudness Range = %.3f LU", job.srcLoudnessRange),
        platform::format("Maximum True Peak Level = %.3f dBTP", job.srcMaxTruePeakLevel),
        platform::format("Maximum Momentary Loudness = %.3f LUFS", job.srcMaxMomentaryLoudness),
        platform::format("Maximum Short-Term Loudness = %.3f LUFS", job.srcMaxShortTermLoudness),
    };
    EXPECT_EQ(job.srcMetrics, expected);
    EXPECT_EQ(job.warning, 0);
    EXPECT_EQ(job.text(Column::state), "Analysing source R128 metrics...");
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "<Info> Analysing the source audio R128 metrics");
    // The log prints the same figures with %f (six decimals), while the report rounds to three.
    EXPECT_EQ(
        countLines(lines, platform::format("<Info>  Maximum True Peak = %f LUFS", job.srcMaxTruePeakLevel)),
        1u);
    EXPECT_EQ(countLines(lines,
                         platform::format("<Info>  Relative-gated loudness = %f LUFS", job.srcLoudnessValue)),
              1u);
}

// Too short for momentary blocks (0.3 s) or for short-term blocks (2 s): both warnings are
// logged where they apply, the warning bit is set once, the true peak is still measured,
// and what could not be measured keeps its earlier value.
TEST(LoudnessTest, ShortFilesWarnAndKeepWhatTheyCannotMeasure) {
    // These strings must match the log byte for byte, including the spelling and the 0.4 s and 3 s
    // limits they quote.
    const std::string momentaryWarning =
        "<WARNING> Momenary loudness calculations are not possible if track is less than 0.400000 seconds";
    const std::string shortTermWarning =
        "<WARNING> Short-term loudness calculations are not possible if track is less than 3.000000 seconds";
    struct Case {
        double seconds;
        bool momentary;
    };
    // A 0.3 s file is under both limits. A 2.0 s file allows momentary blocks but not short-term
    // ones.
    for (const Case c : {Case{0.3, false}, Case{2.0, true}}) {
        SCOPED_TRACE(c.seconds);
        AudioFile job("/music/a.wav", false, false);
        setSource(job, test::sine(48000.0, c.seconds, 997.0, -20.0, 16), 48000.0, 16);
        platform::ScopedMemoryLog log;
        AnalyseAudioMetricsR128(job, 1);
        const auto lines = log.lines();
        EXPECT_EQ(countLines(lines, momentaryWarning), c.momentary ? 0u : 1u);
        EXPECT_EQ(countLines(lines, shortTermWarning), 1u);
        // Both warnings map to the same bit, so the value equals the single flag.
        EXPECT_EQ(job.warning, kWarningTooShortForR128);
        EXPECT_EQ(analysisWarningTexts(job.warning), "File is too short for R128 analysis. ");
        EXPECT_NEAR(job.srcMaxTruePeakLevel, -20.0, 0.02);
        if (c.momentary) {
            EXPECT_NEAR(job.srcLoudnessValue, -20.04, 0.01);
            EXPECT_NEAR(job.srcMaxMomentaryLoudness, -20.04, 0.01);
        } else {
            EXPECT_EQ(job.srcLoudnessValue, kUnset);
            EXPECT_EQ(job.srcMaxMomentaryLoudness, kUnset);
        }
        EXPECT_EQ(job.srcLoudnessRange, kUnset);
        EXPECT_EQ(job.srcMaxShortTermLoudness, kUnset);
        // The report still has its header and five figure lines, even when some of the figures are
        // the unset value.
        EXPECT_EQ(job.srcMetrics.size(), 6u);
    }
}

// The converted audio is brought from its measured loudness (about -18 LUFS) to the target
// of -23 LUFS: 5 dB down. The report shows the adjustment line before the figures, the
// figures are those of the adjusted audio, and measuring the adjusted samples again agrees.
TEST(LoudnessTest, AdjustsConvertedLoudnessToTheTarget) {
    AudioFile job("/music/a.wav", false, false);
    // A sine with a peak at -17.96 dBFS reads about -18 LUFS, the same 0.04 offset as -20 dBFS
    // reading -20.04 LUFS.
    const auto samples = test::sine(48000.0, 12.0, 997.0, -17.96, 24);
    setConverted(job, samples, 48000.0, 2, 24);
    job.adjustDstR128 = true;
    job.adjustDstR128Level = -23.0;
    // Point 4 measures the converted buffer, and adjustDstR128 makes it rescale that buffer toward
    // the target.
    AnalyseAudioMetricsR128(job, 4);

    // A separate meter on the untouched samples gives the figures from before the adjustment.
    R128Meter meter(48000.0, 2);
    Progress progress = noProgress();
    ASSERT_EQ(meter.measure(samples.data(), samples.size() / 2, test::fullScaleOf(24), progress),
              R128Meter::Status::ok);
    const R128Result before = meter.result();
    ASSERT_NEAR(before.loudnessValue, -18.0, 0.01);
    // For example, -23 - (-18.0) = -5 LU.
    const double gain = -23.0 - before.loudnessValue;

    ASSERT_GE(job.dstMetrics.size(), 3u);
    EXPECT_EQ(job.dstMetrics[0], "---- R128 Metrics ----");
    EXPECT_EQ(job.dstMetrics[1], platform::format("Adjust loudness from %.3f to -23.000 LUFS (%.3f LU)",
                                                  before.loudnessValue, gain));
    EXPECT_EQ(job.dstMetrics[2], "Loudness Value = -23.000 LUFS");
    // Seven lines: the header, the adjustment line and the five figures.
    EXPECT_EQ(job.dstMetrics.size(), 7u);
    EXPECT_NEAR(job.dstLoudnessValue, -23.0, 1e-9);
    EXPECT_NEAR(job.dstMaxTruePeakLevel, before.maxTruePeakLevel + gain, 1e-9);
    EXPECT_NEAR(job.dstMaxMomentaryLoudness, before.maxMomentaryLoudness + gain, 1e-9);
    EXPECT_NEAR(job.dstMaxShortTermLoudness, before.maxShortTermLoudness + gain, 1e-9);
    // The range is a difference of loudness levels, so a uniform gain leaves it as it was.
    EXPECT_NEAR(job.dstLoudnessRange, before.loudnessRange, 1e-12);
    EXPECT_EQ(job.warning, kWarningLoudnessAdjusted);
    EXPECT_EQ(job.processingResultText(), "Loudness adjusted to -23.0 LUFS. Complete.");

    // The linear factor for the gain: 10^(-5/20) is about 0.562.
    const double factor = std::pow(10.0, gain / 20.0);
    // Checking every 997th sample keeps the loop short while still requiring the exact product at
    // each point checked.
    for (size_t i = 0; i < samples.size(); i += 997)
        ASSERT_DOUBLE_EQ(job.audioBuf_2[i], samples[i] * factor) << i;
    // Copies the adjusted buffer into a vector so the meter can measure it again.
    std::vector<double> adjusted(job.audioBuf_2.begin(), job.audioBuf_2.end());
    ASSERT_EQ(meter.measure(adjusted.data(), adjusted.size() / 2, test::fullScaleOf(24), progress),
              R128Meter::Status::ok);
    EXPECT_NEAR(meter.result().loudnessValue, -23.0, 1e-6);
}

// Without a measured loudness there is nothing to adjust from: audio of 0.4 s or less, and
// silence, are left as they are and the adjustment warning is not set.
TEST(LoudnessTest, AdjustmentNeedsAMeasuredLoudness) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        int warning;
    };
    // The 0.3 s tone is too short for momentary blocks and raises the too-short warning. Silence
    // and a -80 dBFS tone give no gated loudness, so neither has a measured value to adjust from.
    const Case cases[] = {
        {"0.3 s", test::sine(48000.0, 0.3, 997.0, -30.0, 16), kWarningTooShortForR128},
        {"silence", std::vector<double>(48000 * 2 * 5, 0.0), 0},
        {"below the gate", test::sine(48000.0, 5.0, 997.0, -80.0, 24), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile job("/music/a.wav", false, false);
        setConverted(job, c.samples, 48000.0, 2, 24);
        job.adjustDstR128 = true;
        job.adjustDstR128Level = -16.5;
        AnalyseAudioMetricsR128(job, 4);
        EXPECT_EQ(job.warning, c.warning);
        // The buffer must be unchanged sample for sample.
        EXPECT_TRUE(std::equal(c.samples.begin(), c.samples.end(), job.audioBuf_2.begin()));
        // Six lines means no adjustment line was added, and the figures follow the header
        // directly.
        EXPECT_EQ(job.dstMetrics.size(), 6u);
        EXPECT_EQ(job.dstMetrics[0], "---- R128 Metrics ----");
        EXPECT_EQ(job.dstMetrics[1].rfind("Loudness Value = ", 0), 0u);
    }
}

// Digital silence yields the -100 floor and a range of 0, and it is not counted as an error.
TEST(LoudnessTest, SilenceIsReportedAtTheFloor) {
    AudioFile job("/music/a.wav", false, false);
    setSource(job, std::vector<double>(44100 * 2 * 5, 0.0), 44100.0, 16);
    AnalyseAudioMetricsR128(job, 1);
    const std::vector<std::string> expected = {
        "---- R128 Metrics ----",
        "Loudness Value = -100.000 LUFS",
        "Loudness Range = 0.000 LU",
        "Maximum True Peak Level = -100.000 dBTP",
        "Maximum Momentary Loudness = -100.000 LUFS",
        "Maximum Short-Term Loudness = -100.000 LUFS",
    };
    EXPECT_EQ(job.srcMetrics, expected);
    EXPECT_EQ(job.error, 0);
}

TEST(LoudnessTest, MeasuresOnlyWhereAsked) {
    AudioFile job("/music/a.wav", false, false);
    const auto samples = test::sine(44100.0, 1.0, 997.0, -20.0, 16);
    setSource(job, samples, 44100.0, 16);
    setConverted(job, samples, 44100.0, 2, 16);
    job.calculateSrcR128 = false;
    job.calculateDstR128 = false;
    // With both flags off, no point measures anything.
    for (const unsigned point : {0u, 1u, 2u, 3u, 4u, 8u}) AnalyseAudioMetricsR128(job, point);
    job.calculateSrcR128 = job.calculateDstR128 = true;
    // Point 2 measures neither buffer, even with both flags set.
    AnalyseAudioMetricsR128(job, 2);
    EXPECT_TRUE(job.srcMetrics.empty());
    EXPECT_TRUE(job.dstMetrics.empty());
    EXPECT_EQ(job.srcLoudnessValue, kUnset);
    EXPECT_EQ(job.dstLoudnessValue, kUnset);
}

// 22050 Hz has no oversampling factor, so the analysis raises an assertion before it writes any
// report.
TEST(LoudnessTest, UnknownFrameRateIsAProgrammingError) {
    AudioFile job("/music/a.wav", false, false);
    setSource(job, test::sine(22050.0, 1.0, 997.0, -20.0, 16), 22050.0, 16);
    try {
        AnalyseAudioMetricsR128(job, 1);
        FAIL() << "no assertion";
    } catch (const platform::AssertionError& e) {
        EXPECT_NE(std::string(e.what()).find("Upsample factor not defined in AnalyseAudioMetricsR128"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(job.srcMetrics.empty());
}

TEST(LoudnessTest, AllocationFailureEndsTheMeasurement) {
    AudioFile job("/music/a.wav", false, false);
    setSource(job, test::sine(44100.0, 5.0, 997.0, -20.0, 16), 44100.0, 16);
    platform::ScopedMemoryLog log;
    // The limit makes an allocation inside the analysis fail. It is reset right after the call so
    // it does not reach later tests.
    setAllocationLimitForTesting(8);
    AnalyseAudioMetricsR128(job, 1);
    setAllocationLimitForTesting(0);
    // On failure the memory error is set and logged once, and neither the report nor the figures
    // are written.
    EXPECT_EQ(job.error, kErrorMemory);
    EXPECT_EQ(errorTexts(job.error), "Memory allocation error. ");
    EXPECT_EQ(countLines(log.lines(), "<ERROR> Memory allocation"), 1u);
    EXPECT_TRUE(job.srcMetrics.empty());
    EXPECT_EQ(job.srcLoudnessValue, kUnset);
}

TEST(LoudnessTest, CancelledJobStopsWithoutReport) {
    AudioFile job("/music/a.wav", false, false);
    setSource(job, test::sine(44100.0, 5.0, 997.0, -20.0, 16), 44100.0, 16);
    // Cancellation is requested before the analysis starts, so it ends with the cancelled error
    // and no report.
    job.requestCancel();
    AnalyseAudioMetricsR128(job, 1);
    EXPECT_EQ(job.error, kErrorCancelled);
    EXPECT_TRUE(job.srcMetrics.empty());
}

}  // namespace
}  // namespace quiramo
