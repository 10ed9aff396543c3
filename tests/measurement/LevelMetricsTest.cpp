/*
 * Tests of AnalyseAudioMetricsBasic and AnalyseAudioMetricsVeltrane at measuring point 1 (source:
 * audioIn, srcFrames and srcChannels into srcMetrics), point 2 (mid: audioBuf_1 and dstChannels_1
 * into midMetrics) and point 4 (converted: audioBuf_2 into dstMetrics). Each test builds an
 * AudioFile, fills a sample buffer with interleaved doubles whose figures have closed-form
 * answers, runs one analysis and compares the report lines, the log lines and the stored rmsRatio
 * and ccc. One test changes the process-wide parallel threshold and must restore it before the
 * next case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/Parallel.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "measurement/LevelMetrics.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

// ASSERT_TRUE in a void helper ends only this helper on failure; the test goes on with an empty
// buffer, but the failure is still recorded.
void fill(SampleBuffer& buffer, const std::vector<double>& samples) {
    ASSERT_TRUE(buffer.allocate(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.begin());
}

// Stereo frames from a function of the frame index.
template <typename F>
std::vector<double> stereo(size_t frames, F f) {
    // Interleaved L, R, L, R: frame i sits at 2i and 2i + 1.
    std::vector<double> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto [l, r] = f(i);
        v[2 * i] = l, v[2 * i + 1] = r;
    }
    return v;
}

double sine(size_t i, double amplitude) {
    // A 997 Hz tone at 44100 frames per second, rounded so that every value is a whole sample
    // step, as integer PCM would give.
    return std::round(amplitude * std::sin(2.0 * std::numbers::pi * 997.0 * i / 44100.0));
}

TEST(LevelMetricsTest, SourceBasicReportWithMetadata) {
    AudioFile job("/music/a.flac", false, false);
    // 44100 × 3723 = 164184300, plus 22050 gives 164206350; 3723 s is 62:03, so the time line
    // drops the extra half second.
    job.srcFrames = 44100 * 3723 + 22050;  // 62:03 and a half
    job.srcFrameRate = 44100.0;
    job.srcChannels = 2;
    job.srcSampleBits = 24;
    job.srcBextChunkData.assign(610, 0);
    job.srcVorbisComments = {"ARTIST=a", "TITLE=b", "DATE=1971"};
    job.srcPictureChunkDict.resize(1);
    job.srcPictureChunkDict[0].data.assign(1234, 7);
    platform::ScopedMemoryLog log;
    // The metadata section goes into srcMetrics, but the log only announces it and lists none of
    // its items.
    AnalyseAudioMetricsBasic(job, 1);
    const std::vector<std::string> expected = {
        "Time = 62:03",           "Frames = 164206350",       "Frame Rate = 44100.0",
        "Channels = 2",           "Bit Depth = 24",           "---- Metadata ----",
        "BWF (bext) = 610 bytes", "FLAC Vorbis Comments = 3", "FLAC Picture = 1234 bytes",
    };
    EXPECT_EQ(job.srcMetrics, expected);
    const std::vector<std::string> logged = {
        "<Info> Analysing the source audio basic metrics",
        "<Info>  Time = 62:03",
        "<Info>  Frames = 164206350",
        "<Info>  Frame Rate = 44100.0",
        "<Info>  Channels = 2",
        "<Info>  Bit Depth = 24",
        "<Info> Analysing the source audio metadata",
    };
    EXPECT_EQ(log.lines(), logged);

    // Without metadata there is no metadata section at all.
    AudioFile plain("/music/b.wav", false, false);
    plain.srcFrames = 441;
    plain.srcFrameRate = 44100.0;
    AnalyseAudioMetricsBasic(plain, 1);
    // 441 frames at 44100 is 0.01 s, shown as 00:00; without metadata the report is just its five
    // basic lines.
    EXPECT_EQ(plain.srcMetrics.size(), 5u);
    EXPECT_EQ(plain.srcMetrics[0], "Time = 00:00");
}

TEST(LevelMetricsTest, MidAndConvertedBasicReports) {
    AudioFile job("/music/a.wav", false, false);
    job.dstFrames = 96000 * 75;
    job.dstFrameRate = 96000.0;
    job.dstChannels_1 = 6;
    job.dstChannelsData = 2;
    job.dstSampleBits = 24;
    job.filterType_1 = catalogue::kTypeHR;
    job.hiResType = 2;
    job.upsampleType = 2;
    job.ditherType = 2;
    job.setText(Column::filter, "Hi-Res + Groove");
    // The mid report shows dstChannels_1 (6) and the converted one shows the 2 from
    // dstChannelsData.
    AnalyseAudioMetricsBasic(job, 2);
    AnalyseAudioMetricsBasic(job, 4);
    AnalyseAudioMetricsBasic(job, 3);  // not a measuring point: nothing
    const std::vector<std::string> mid = {"Time = 01:15", "Frames = 7200000", "Frame Rate = 96000.0",
                                          "Channels = 6", "Bit Depth = 24"};
    EXPECT_EQ(job.midMetrics, mid);
    ASSERT_EQ(job.dstMetrics.size(), 10u);
    EXPECT_EQ(job.dstMetrics[0], "Enhancement = Hi-Res + Groove");
    // The date is the time of the analysis with its zone offset, so only its shape can be checked.
    EXPECT_TRUE(
        std::regex_match(job.dstMetrics[1], std::regex(R"(Date = \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")))
        << job.dstMetrics[1];
    const std::vector<std::string> rest = {"Time = 01:15",      "Frames = 7200000", "Frame Rate = 96000.0",
                                           "Channels = 2",      "Bit Depth = 24",   "Hi-Res enabled = YES",
                                           "Hi-Res used = YES", "Dither = Off"};
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), job.dstMetrics.begin() + 2));

    // Hi-Res is enabled by the setting too, and off only when neither asks for it.
    AudioFile other("/music/b.wav", false, false);
    other.filterType_1 = catalogue::kTypeQW;
    other.hiResType = 2;
    other.upsampleType = 1;
    // With ditherType 1 the line reads On, where ditherType 2 above gave Off.
    other.ditherType = 1;
    AnalyseAudioMetricsBasic(other, 4);
    EXPECT_EQ(other.dstMetrics[7], "Hi-Res enabled = NO");
    EXPECT_EQ(other.dstMetrics[8], "Hi-Res used = NO");
    EXPECT_EQ(other.dstMetrics[9], "Dither = On");
}

// Each of lines must appear somewhere in the report, in any position.
struct StereoCase {
    const char* name;
    std::vector<double> samples;
    std::vector<std::string> lines;  // the report lines after the header that must be present
    double ccc;                      // NAN: not checked
};

// Level figures with closed-form answers, through the source point (16-bit, FS = 32768).
TEST(LevelMetricsTest, StereoFigures) {
    const size_t n = 44100;
    const StereoCase cases[] = {
        // A left channel reaching +32767 is full scale: 0 dBFS, peak shown as 32768.
        {"full-scale peak",
         stereo(n,
                [](size_t i) {
                    // One sample of 32767 among 44100 gives an RMS of √(32767² / 44100) = 32767 /
                    // 210, since √44100 = 210; the crest is 20·log10(peak / RMS). The silent right
                    // channel gives a CCC of 0.
                    return std::pair{i == 100 ? 32767.0 : 0.0, 0.0};
                }),
         {platform::format("Ch 1: Peak = 32768.0 (0.000 dBFS), RMS = %.3f, Crest = %.3f", 32767.0 / 210.0,
                           20.0 * std::log10(32768.0 / (32767.0 / 210.0)))},
         0.0},
        // Identical channels: no side signal, +40 dB.
        {"mono",
         stereo(n,
                [](size_t i) {
                    return std::pair{sine(i, 10000.0), sine(i, 10000.0)};
                }),
         {"L/R RMS Ratio = 1.00000 (0.000 dBFS)", "(L-R)/2: Peak = 0.0 (-inf dBFS), RMS = 0.000"},
         40.0},
        // Opposed channels: no mid signal, -40 dB.
        {"antiphase",
         stereo(n,
                [](size_t i) {
                    return std::pair{sine(i, 10000.0), -sine(i, 10000.0)};
                }),
         {"(L+R)/2: Peak = 0.0 (-inf dBFS), RMS = 0.000"},
         -40.0},
        // A full-scale square wave: peak and RMS are the same, no crest.
        {"square",
         stereo(n,
                [](size_t i) {
                    // The two channels flip between 32767 and -32768 every 50 frames, 441 whole
                    // periods, so the RMS is √((32767² + 32768²) / 2) ≈ 32767.500 and the crest
                    // 20·log10(32768 / 32767.5) rounds to 0.000.
                    return std::pair{(i / 50) % 2 ? -32768.0 : 32767.0, (i / 50) % 2 ? 32767.0 : -32768.0};
                }),
         {"Ch 1: Peak = 32768.0 (0.000 dBFS), RMS = 32767.500, Crest = 0.000",
          "Ch 2: Peak = 32768.0 (0.000 dBFS), RMS = 32767.500, Crest = 0.000"},
         NAN},
    };
    for (const StereoCase& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile job("/music/a.wav", false, false);
        fill(job.audioIn, c.samples);
        job.srcFrames = n;
        job.srcChannels = 2;
        job.srcSampleBits = 16;
        AnalyseAudioMetricsVeltrane(job, 1);
        // A stereo report has eight lines: header, two channel lines, ratio, mid, side, Leq and,
        // last, the CCC.
        ASSERT_EQ(job.srcMetrics.size(), 8u);
        EXPECT_EQ(job.srcMetrics[0], "---- Veltrane Metrics ----");
        for (const auto& line : c.lines) {
            EXPECT_NE(std::find(job.srcMetrics.begin(), job.srcMetrics.end(), line), job.srcMetrics.end())
                << line;
        }
        if (!std::isnan(c.ccc)) {
            // The CCC is both stored on the job and printed with three decimals as the last line.
            EXPECT_NEAR(job.ccc, c.ccc, 1e-9);
            EXPECT_EQ(job.srcMetrics[7],
                      platform::format("Channel Correlation Coefficient (CCC) = %.3f dB", c.ccc));
        }
    }
}

TEST(LevelMetricsTest, RatioAndLeqOfAKnownPair) {
    // Left at twice the amplitude of the right: a power ratio of 4 (6.021 dB); mid RMS
    // 1.5 × 10000 / √2 gives the Leq.
    const size_t n = 44100;
    AudioFile job("/music/a.wav", false, false);
    std::vector<double> samples(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // 1000 Hz at 44100 frames per second fills exactly 1000 whole cycles, so each RMS is its
        // amplitude over √2 to well within 1e-9.
        const double s = 10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0);
        samples[2 * i] = 2.0 * s, samples[2 * i + 1] = s;
    }
    fill(job.audioBuf_2, samples);
    job.dstFrames = n;
    job.dstChannels_2 = 2;
    job.dstSampleBits = 16;
    platform::ScopedMemoryLog log;
    AnalyseAudioMetricsVeltrane(job, 4);
    EXPECT_NEAR(job.rmsRatio, 4.0, 1e-9);
    // The ratio line prints 20·log10(4) = 12.041 beside the power ratio 4.
    EXPECT_EQ(job.dstMetrics[3], "L/R RMS Ratio = 4.00000 (12.041 dBFS)");
    const double leq = 20.0 * std::log10(1.5 * 10000.0 / std::sqrt(2.0) / 32768.0);
    EXPECT_EQ(job.dstMetrics[6], platform::format("Equivalent Continuous Sound Level (Leq) = %.3f dB", leq));
    EXPECT_EQ(job.text(Column::state), "Analysing converted Veltrane metrics...");
    const auto lines = log.lines();
    // Seven log lines: the header, two channel lines (numbered from Ch0 here, unlike the report's
    // Ch 1), and the stereo figures, ending with the CCC.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "<Info> Analysing the destination audio Veltrane metrics");
    EXPECT_EQ(lines[1].rfind("<Info>  Ch0: Peak = ", 0), 0u);
    EXPECT_EQ(lines[6], platform::format("<Info>  Channel correlation coefficient (CCC) = %.3f dB", job.ccc));
}

// Six channels (L, R, C, LFE, sL, sR): six channel lines and the two 5.1 lines, no stereo
// lines; the LFE is left out of the 5.1 RMS and the surrounds weigh 1.41.
TEST(LevelMetricsTest, SixChannelReport) {
    const size_t n = 1000;
    std::vector<double> samples(n * 6);
    const double level[6] = {1000.0, 2000.0, 3000.0, 30000.0, 500.0, 700.0};
    for (size_t i = 0; i < n; ++i) {
        // The sign flips every frame at a constant magnitude, so peak equals RMS and the crest is
        // 0; 1000 against the 24-bit full scale 8388608 is 20·log10(1000 / 8388608) = -78.474
        // dBFS.
        for (int c = 0; c < 6; ++c) samples[i * 6 + c] = (i % 2 ? -1.0 : 1.0) * level[c];
    }
    AudioFile job("/music/a.wav", false, false);
    fill(job.audioBuf_1, samples);
    job.dstFrames = n;
    job.dstChannels_1 = 6;
    job.dstSampleBits = 24;
    AnalyseAudioMetricsVeltrane(job, 2);
    // Nine lines: the header, six channel lines, then RMS 5.1 and Leq 5.1.
    ASSERT_EQ(job.midMetrics.size(), 9u);
    EXPECT_EQ(job.midMetrics[1], "Ch 1: Peak = 1000.0 (-78.474 dBFS), RMS = 1000.000, Crest = 0.000");
    EXPECT_EQ(job.midMetrics[4].rfind("Ch 4: Peak = 30000.0", 0), 0u);
    const double rms51 = std::sqrt((500.0 * 500.0 + 700.0 * 700.0) * 1.41 + 1000.0 * 1000.0 +
                                   2000.0 * 2000.0 + 3000.0 * 3000.0);
    EXPECT_EQ(job.midMetrics[7], platform::format("RMS 5.1 = %.3f", rms51));
    EXPECT_EQ(job.midMetrics[8], platform::format("Equivalent Continuous Sound Level (Leq 5.1) = %.3f dB",
                                                  20.0 * std::log10(rms51 / 8388608.0)));
}

// The per-channel sums (and the mid and side ones) as tasks on every core: the same report
// and the same stored ratio and correlation, to the bit, as on one thread.
TEST(LevelMetricsTest, EveryCoreGivesTheSameFigures) {
    struct Case {
        // A threshold of 1 makes even a one-frame buffer use tasks.
        uint64_t threshold;  // frames from which threads are used (0: the usual)
        size_t frames;
    };
    const Case cases[] = {{1, 1}, {1, 2}, {1, 16385}, {1, 40000}, {0, 47999}, {0, 48000}};
    for (const Case& c : cases) {
        for (unsigned channels : {1u, 2u, 3u, 6u}) {
            SCOPED_TRACE(testing::Message() << c.frames << " frames, " << channels << " channels");
            // Seeding from frames × channels makes each case repeatable; values within ±8e6 stay
            // inside the 24-bit range of ±8388608.
            std::mt19937 gen(static_cast<unsigned>(c.frames * channels));
            std::uniform_real_distribution<double> d(-8e6, 8e6);
            std::vector<double> samples(c.frames * channels);
            for (double& x : samples) x = d(gen);
            AudioFile single("/music/a.wav", false, false), threaded("/music/a.wav", false, false);
            for (AudioFile* job : {&single, &threaded}) {
                fill(job->audioBuf_2, samples);
                job->dstFrames = static_cast<uint32_t>(c.frames);
                job->dstChannels_2 = channels;
                job->dstSampleBits = 24;
                // The single-threaded job gets UINT64_MAX so that no frame count reaches the
                // threshold.
                setParallelMinimumFramesForTesting(job == &single ? UINT64_MAX : c.threshold);
                AnalyseAudioMetricsVeltrane(*job, 4);
            }
            // Reset to 0 so that later cases and tests run with the usual threshold.
            setParallelMinimumFramesForTesting(0);
            // Exact equality, not a tolerance: the threaded sums must combine to the very same
            // doubles as the single-thread ones.
            EXPECT_EQ(threaded.dstMetrics, single.dstMetrics);
            EXPECT_EQ(threaded.rmsRatio, single.rmsRatio);
            EXPECT_EQ(threaded.ccc, single.ccc);
            EXPECT_EQ(threaded.error, 0);
        }
    }
}

// A silent channel has no level: the line is still written, with -inf dBFS and no crest,
// and the stored ratio stays neutral so that a later balance step cannot wipe the audio.
TEST(LevelMetricsTest, SilentChannel) {
    const size_t n = 100;
    AudioFile job("/music/a.wav", false, false);
    fill(job.audioIn, stereo(n, [](size_t i) { return std::pair{sine(i, 1000.0), 0.0}; }));
    job.srcFrames = n;
    job.srcChannels = 2;
    job.srcSampleBits = 16;
    AnalyseAudioMetricsVeltrane(job, 1);
    // A silent channel gives a crest of 0 / 0, printed nan, and the ratio line divides by zero
    // power, printing inf.
    EXPECT_EQ(job.srcMetrics[2], "Ch 2: Peak = 0.0 (-inf dBFS), RMS = 0.000, Crest = nan");
    EXPECT_EQ(job.srcMetrics[3], "L/R RMS Ratio = inf (inf dBFS)");
    // The stored ratio stays at 1.0 even though the printed ratio is inf.
    EXPECT_EQ(job.rmsRatio, 1.0);

    AudioFile silent("/music/b.wav", false, false);
    fill(silent.audioIn, std::vector<double>(n * 2, 0.0));
    silent.srcFrames = n;
    silent.srcChannels = 2;
    silent.srcSampleBits = 16;
    // With both channels silent, the report still has all eight lines and the CCC is stored as 0.
    AnalyseAudioMetricsVeltrane(silent, 1);
    EXPECT_EQ(silent.srcMetrics.size(), 8u);
    EXPECT_EQ(silent.rmsRatio, 1.0);
    EXPECT_EQ(silent.ccc, 0.0);
}

TEST(LevelMetricsTest, NothingAtOtherPoints) {
    AudioFile job("/music/a.wav", false, false);
    // These points write no report, so an AudioFile with no samples is enough.
    for (const unsigned point : {0u, 3u, 5u, 8u}) AnalyseAudioMetricsVeltrane(job, point);
    EXPECT_TRUE(job.srcMetrics.empty() && job.midMetrics.empty() && job.dstMetrics.empty());
}

}  // namespace
}  // namespace quiramo
