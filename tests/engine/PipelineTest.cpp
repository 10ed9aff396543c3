/*
 * Tests the sample kernels one value at a time, then the whole ProcessAudioData pipeline on small
 * stereo sources. The kernel tests call integersToDoubles, floatsToDoubles, doublesToIntegers,
 * addDither and scaleSamples directly with noProgress, and check the stored bytes or doubles
 * exactly. PipelineTest fills the record the way the processing driver would, through source() and
 * CreateSrcAudioData. It then runs ProcessAudioData and packs the result with PackOutputFrames,
 * the same way the writer would. WatchingHost sees every refresh the pipeline posts for that
 * record. It tracks the peak number of live double buffers and the sequence of stage texts, and
 * can request a stop when a chosen stage starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FileTypes.h"
#include "engine/Pipeline.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "core/Progress.h"
#include "platform/Host.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

using namespace catalogue;
using Bytes = std::vector<uint8_t>;

// ---- Kernels ---------------------------------------------------------------------------

struct DecodeCase {
    // Bytes per stored sample; the cases use 2, 3 and 4.
    unsigned sampleBytes;
    int order;
    // The sample's bytes as stored, in the given order.
    Bytes stored;
    double expected;
};

TEST(PipelineIntegersToDoubles, SignExtendsInStoredOrder) {
    // Each row is decoded as one signed integer. For example, big-endian {0xFF, 0xFE} reads as
    // 0xFFFE and sign-extends to -2; little-endian {0x00, 0x01, 0x00, 0x00} is 0x00000100, which
    // is 256.
    const DecodeCase cases[] = {
        {2, kBigEndian, {0xFF, 0xFE}, -2.0},
        {2, kLittleEndian, {0xFE, 0xFF}, -2.0},
        {2, kBigEndian, {0x7F, 0xFF}, 32767.0},
        {2, kLittleEndian, {0x00, 0x80}, -32768.0},
        {2, kBigEndian, {0x01, 0x02}, 258.0},
        {3, kLittleEndian, {0x00, 0x00, 0x80}, -8388608.0},
        {3, kBigEndian, {0x80, 0x00, 0x00}, -8388608.0},
        {3, kBigEndian, {0x7F, 0xFF, 0xFF}, 8388607.0},
        {3, kLittleEndian, {0xFF, 0xFF, 0xFF}, -1.0},
        {3, kLittleEndian, {0x01, 0x02, 0x03}, 0x030201},
        {3, kBigEndian, {0x01, 0x02, 0x03}, 0x010203},
        {4, kLittleEndian, {0x00, 0x00, 0x00, 0x80}, -2147483648.0},
        {4, kBigEndian, {0x7F, 0xFF, 0xFF, 0xFF}, 2147483647.0},
        {4, kLittleEndian, {0x00, 0x01, 0x00, 0x00}, 256.0},  // 24 bits left-justified: 1 at 24 bits
        {4, kBigEndian, {0xFF, 0xFF, 0xFF, 0xFE}, -2.0},
    };
    for (const auto& c : cases) {
        // Seeded with a value no case expects, so a kernel that writes nothing fails the
        // comparison.
        double out = 12345.0;
        Progress progress = noProgress();
        // One sample at a time, so each case checks a single decode.
        ASSERT_TRUE(pipeline::integersToDoubles(c.stored.data(), 1, c.sampleBytes, c.order, &out, progress));
        EXPECT_EQ(out, c.expected) << c.sampleBytes << " bytes, order " << c.order << ", first byte "
                                   << int(c.stored[0]);
    }
}

// 32-bit floats land on the scale of 32-bit integers; what is no number is counted.
TEST(PipelineFloatsToDoubles, ScalesFullScaleToThirtyTwoBitsAndCountsWhatIsNoNumber) {
    struct Case {
        int order;
        Bytes stored;
        double expected;  // NaN: not a finite number
    };
    // Full scale 1.0 maps to 2^31, so a float is multiplied by 2147483648. For example, 2^-23
    // times 2^31 gives 2^8 = 256.
    const Case cases[] = {
        {kBigEndian, {0x3F, 0x80, 0x00, 0x00}, 2147483648.0},      // 1.0
        {kLittleEndian, {0x00, 0x00, 0x80, 0xBF}, -2147483648.0},  // -1.0
        {kBigEndian, {0x3F, 0x00, 0x00, 0x00}, 1073741824.0},      // 0.5
        {kLittleEndian, {0x00, 0x00, 0xC0, 0x3F}, 3221225472.0},   // 1.5: beyond full scale, kept
        {kBigEndian, {0x34, 0x00, 0x00, 0x00}, 256.0},             // 2^-23: one step at 24 bits
        {kLittleEndian, {0x00, 0x00, 0x00, 0x00}, 0.0},
        {kBigEndian, {0x7F, 0xC0, 0x00, 0x00}, std::nan("")},     // NaN
        {kLittleEndian, {0x00, 0x00, 0x80, 0xFF}, std::nan("")},  // -infinity
    };
    for (const auto& c : cases) {
        double out = 12345.0;
        // Seeded with 99 and expected to read 0 or 1 afterwards, so the kernel sets the count
        // rather than adding to it.
        size_t nonFinite = 99;
        Progress progress = noProgress();
        ASSERT_TRUE(pipeline::floatsToDoubles(c.stored.data(), 1, c.order, &out, nonFinite, progress));
        // For a NaN or an infinity, only the count is checked; the double written for it is not.
        if (std::isnan(c.expected)) {
            EXPECT_EQ(nonFinite, 1u);
        } else {
            EXPECT_EQ(nonFinite, 0u);
            EXPECT_EQ(out, c.expected) << "first byte " << int(c.stored[0]);
        }
    }
}

struct EncodeCase {
    double value;
    unsigned sampleBytes;
    int order;
    Bytes expected;
};

TEST(PipelineDoublesToIntegers, RoundsHalfUpAndKeepsTheLowBytes) {
    // Halves round upward: 1.5 gives 2, 2.5 gives 3, -1.5 gives -1 and -2.5 gives -2. Only the low
    // bytes are kept, so -32769 (0xFFFF7FFF) packs as {0xFF, 0x7F}. Likewise 256000 is 0x03E800,
    // which is {0x00, 0xE8, 0x03} little-endian.
    const EncodeCase cases[] = {
        {1.5, 2, kLittleEndian, {0x02, 0x00}},
        {-1.5, 2, kLittleEndian, {0xFF, 0xFF}},  // -1
        {-0.4, 2, kLittleEndian, {0x00, 0x00}},
        {2.5, 2, kBigEndian, {0x00, 0x03}},
        {-2.5, 2, kBigEndian, {0xFF, 0xFE}},  // -2
        {-2.0, 2, kBigEndian, {0xFF, 0xFE}},  // whole negatives stay where they are
        {-1.0, 2, kLittleEndian, {0xFF, 0xFF}},
        {-32768.0, 2, kLittleEndian, {0x00, 0x80}},
        {32767.0, 2, kBigEndian, {0x7F, 0xFF}},
        {32767.6, 2, kLittleEndian, {0x00, 0x00}},  // 32768 wraps: level management must prevent it
        {-32769.0, 2, kLittleEndian, {0xFF, 0x7F}},
        {256000.0, 3, kLittleEndian, {0x00, 0xE8, 0x03}},
        {-8388608.0, 3, kBigEndian, {0x80, 0x00, 0x00}},
        {-8388607.5, 3, kBigEndian, {0x80, 0x00, 0x01}},
        {8388608.0, 3, kLittleEndian, {0x00, 0x00, 0x00}},
        {-3.0, 3, kLittleEndian, {0xFD, 0xFF, 0xFF}},
        {-2.0, 4, kBigEndian, {0xFF, 0xFF, 0xFF, 0xFE}},
        {8388608.0, 4, kLittleEndian, {0x00, 0x00, 0x80, 0x00}},  // four-byte samples keep v whole
        {-8388608.0, 4, kLittleEndian, {0x00, 0x00, 0x80, 0xFF}},
        {1e300, 4, kBigEndian, {0x7F, 0xFF, 0xFF, 0xFF}},  // beyond 32 bits: pinned, not undefined
        {NAN, 4, kBigEndian, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // Filled with 0xAA so any byte the kernel fails to write shows up in the comparison.
        Bytes out(c.sampleBytes, 0xAA);
        Progress progress = noProgress();
        ASSERT_TRUE(
            pipeline::doublesToIntegers(&c.value, 1, 1, 0, 1, c.sampleBytes, c.order, out.data(), progress));
        EXPECT_EQ(out, c.expected) << c.value << " as " << c.sampleBytes << " bytes, order " << c.order;
    }
}

// Every stored 16-bit value, and 24-bit values across the range, come back byte for byte:
// above all the negative ones, which a plain "+ 0.5 and truncate" would move up by one.
TEST(PipelineDoublesToIntegers, WholeSamplesRoundTripUnchanged) {
    for (unsigned sampleBytes : {2u, 3u}) {
        for (int order : {kBigEndian, kLittleEndian}) {
            Bytes stored;
            // The 16-bit pass covers all 65536 values. The 24-bit pass steps by 251 through
            // 16777216 values, which gives about 66841 samples.
            const uint32_t stride = sampleBytes == 2 ? 1 : 251;
            for (uint32_t v = 0; v < (1u << (8 * sampleBytes)); v += stride) {
                for (unsigned b = 0; b < sampleBytes; ++b) {
                    // Chooses which byte of v goes at position b: the high byte first for
                    // big-endian, the low byte first for little-endian.
                    const unsigned shift = order == kBigEndian ? 8 * (sampleBytes - 1 - b) : 8 * b;
                    stored.push_back(static_cast<uint8_t>(v >> shift));
                }
            }
            const size_t n = stored.size() / sampleBytes;
            std::vector<double> samples(n);
            Bytes back(stored.size());
            Progress progress = noProgress();
            ASSERT_TRUE(
                pipeline::integersToDoubles(stored.data(), n, sampleBytes, order, samples.data(), progress));
            // The doubles are packed back as a single channel with the same width and order, so
            // any rounding shift would change some byte.
            ASSERT_TRUE(pipeline::doublesToIntegers(samples.data(), n, 1, 0, 1, sampleBytes, order,
                                                    back.data(), progress));
            EXPECT_EQ(back, stored) << sampleBytes << " bytes, order " << order;
        }
    }
}

// The channel-subset outputs pack only their channels of the L, R, C, LFE, sL, sR frame.
TEST(PipelineDoublesToIntegers, SplitOutputsTakeTheirChannelsOfSix) {
    // Three frames of six interleaved channels.
    constexpr size_t kFrames = 3;
    std::vector<double> six;
    for (size_t f = 0; f < kFrames; ++f) {
        // Each value tells frame and channel apart; for example, frame 0 channel 5 is 105 and
        // frame 2 channel 3 is 303.
        for (int c = 0; c < 6; ++c) six.push_back(100.0 * (f + 1) + c);  // 10c: frame f, channel c
    }
    struct Split {
        const char* name;
        unsigned first, count;
    };
    // first and count choose the channels; for example, "WAV C+LFE" packs channels 2 and 3 of each
    // frame, and "WAV audio" packs all six.
    for (const Split& s : {Split{"WAV R", 1, 1}, Split{"WAV C+LFE", 2, 2}, Split{"WAV sL+sR", 4, 2},
                           Split{"WAV sR", 5, 1}, Split{"WAV audio", 0, 6}}) {
        // The extra byte past kFrames * count * 2 must still read 0xAA afterwards, which proves
        // the kernel wrote no more than its channels.
        Bytes out(kFrames * s.count * 2 + 1, 0xAA);  // one guard byte past the end
        Progress progress = noProgress();
        ASSERT_TRUE(pipeline::doublesToIntegers(six.data(), kFrames, 6, s.first, s.count, 2, kLittleEndian,
                                                out.data(), progress));
        Bytes expected;
        for (size_t f = 0; f < kFrames; ++f) {
            for (unsigned c = s.first; c < s.first + s.count; ++c) {
                // Every value is whole and fits in 16 bits, so packing it is exact and the bytes
                // can be predicted.
                const auto v = static_cast<uint16_t>(100 * (f + 1) + c);
                expected.push_back(static_cast<uint8_t>(v));
                expected.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
        expected.push_back(0xAA);
        EXPECT_EQ(out, expected) << s.name;
    }
}

// Triangular dither of one step: u(n) - u(n-1) lies in (-1, 1), the additions telescope to
// the last u (within [-0.5, 0.5)), their variance is 2/12 and neighbours correlate at -1/2.
TEST(PipelineDither, IsTheDifferenceOfSuccessiveUniformValues) {
    // Enough samples to hold the mean, variance and correlation estimates within the tolerances
    // below.
    constexpr size_t kN = 200000;
    std::vector<double> d(kN, 0.0);
    Progress progress = noProgress();
    // Added to zeros, so d ends up holding the dither values themselves.
    ASSERT_TRUE(pipeline::addDither(d.data(), kN, progress));
    double sum = 0.0, sumSq = 0.0, lag = 0.0;
    for (size_t i = 0; i < kN; ++i) {
        ASSERT_GT(d[i], -1.0);
        ASSERT_LT(d[i], 1.0);
        sum += d[i];
        sumSq += d[i] * d[i];
        if (i > 0) lag += d[i] * d[i - 1];
    }
    // The sum telescopes to the last uniform value minus the first one subtracted. The test allows
    // for that bound, [-0.5, 0.5), with a small margin for rounding.
    EXPECT_GE(sum, -0.5 - 1e-6);
    EXPECT_LT(sum, 0.5 + 1e-6);
    const double variance = sumSq / kN;
    // Two independent uniform values of width 1 each have variance 1/12, so their difference has
    // variance 1/12 + 1/12 = 1/6.
    EXPECT_NEAR(variance, 1.0 / 6.0, 0.005);
    // Neighbours share one uniform value with opposite signs, so their covariance is -1/12.
    // Divided by the variance of 1/6, that gives a correlation of -0.5.
    EXPECT_NEAR(lag / (kN - 1) / variance, -0.5, 0.02);
}

TEST(PipelineDither, AppliesOnlyWithAnEnhancementAndWithoutGrooveNoise) {
    struct Case {
        uint64_t type1, type2;
        int ditherType;
        double grooveNoise;
        bool expected;
    };
    // The rows show that dither needs ditherType 1 and a filterType_1 other than kTypeNO. When
    // kTypeGR is in either slot, grooveNoise must also be at most -70: -70 gives true and -69.9
    // gives false.
    const Case cases[] = {
        {kTypeHR, kTypeNO, 1, -50.0, true},
        {kTypeNO, kTypeNO, 1, -50.0, false},  // Enhancement 1 None: never, whatever ditherType says
        {kTypeNO, kTypeCNR, 1, -50.0, false},
        {kTypeHR, kTypeNO, 2, -50.0, false},
        {kTypeQW, kTypeGR, 1, -50.0, false},
        {kTypeGR, kTypeNO, 1, -50.0, false},
        {kTypeGR, kTypeNO, 1, -70.0, true},
        {kTypeQW, kTypeGR, 1, -70.0, true},
        {kTypeQW, kTypeGR, 1, -69.9, false},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh record, so fields set by earlier cases cannot carry over.
        AudioFile job("/tmp/x.wav", false, false);
        job.filterType_1 = c.type1;
        job.filterType_2 = c.type2;
        job.ditherType = c.ditherType;
        job.grooveNoise = c.grooveNoise;
        EXPECT_EQ(pipeline::ditherApplies(job), c.expected)
            << displayName(c.type1) << " + " << displayName(c.type2) << ", dither " << c.ditherType
            << ", noise " << c.grooveNoise;
    }
}

TEST(PipelineKernels, StopAtTheFirstRefusedStep) {
    std::vector<double> samples(1000, 1.0);
    unsigned reports = 0;
    // Counts its calls and returns true only for the first one: the first call gives 1 < 2, true,
    // and the second gives 2 < 2, false.
    auto refuseSecond = [](void* context, unsigned) { return ++*static_cast<unsigned*>(context) < 2; };
    Progress progress(refuseSecond, &reports, 1, 0);
    // The refusal must come back as false from the kernel, not be swallowed.
    EXPECT_FALSE(pipeline::scaleSamples(samples.data(), samples.size(), 2.0, progress));
    EXPECT_EQ(reports, 2u);
    // Two blocks of a hundredth were done, nothing after them.
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 2.0), 20);
}

// ---- ProcessAudioData ---------------------------------------------------------------------

bool anyDoubleBuffer(const AudioFile& job) {
    // True while any of the five double buffers still holds data. After a stop or a failure, every
    // one of them must have been freed.
    return !job.audioIn.empty() || !job.audioBuf_0.empty() || !job.audioBuf_0_sub.empty() ||
           !job.audioBuf_1.empty() || !job.audioBuf_2.empty();
}

// A finished pipeline holds the converted audio for the writer and nothing else.
bool onlyTheOutputHeld(const AudioFile& job) {
    // The output buffer must hold at least dstFrames * dstChannels_2 doubles; for example, 4
    // stereo frames need 8.
    return job.audioIn.empty() && job.audioBuf_0.empty() && job.audioBuf_0_sub.empty() &&
           job.audioBuf_1.empty() && job.audioBuf_2.size() >= size_t{job.dstFrames} * job.dstChannels_2;
}

// Watches the job at every refresh the pipeline posts: how many full-length double buffers
// are alive, and optionally asks the job to stop when a given stage starts.
class WatchingHost : public platform::HeadlessHost {
  public:
    // Only refreshes for this record are watched; null turns the watching off.
    AudioFile* job = nullptr;
    std::string cancelAtState;
    // The highest number of non-empty double buffers seen at any single refresh.
    size_t mostBuffers = 0;
    // The stage texts in the order they appeared, with consecutive repeats kept only once.
    std::vector<std::string> states;

    void postRefresh(const AudioFile* refreshed) override {
        HeadlessHost::postRefresh(refreshed);
        if (!job || refreshed != job) return;
        // Each emptiness test converts to 0 or 1, so the sum counts the live buffers.
        const size_t live = !job->audioIn.empty() + !job->audioBuf_0.empty() + !job->audioBuf_0_sub.empty() +
                            !job->audioBuf_1.empty() + !job->audioBuf_2.empty();
        mostBuffers = std::max(mostBuffers, live);
        const std::string state = job->text(Column::state);
        if (states.empty() || states.back() != state) states.push_back(state);
        // Requests the stop from inside a refresh the pipeline itself posts, so the request
        // reaches the pipeline while that stage is running.
        if (!cancelAtState.empty() && state == cancelAtState) job->requestCancel();
    }
};

class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The host must point at the record before it is installed, or the first refreshes would
        // be ignored.
        host_.job = job_.get();
        platform::setHost(&host_);
    }
    void TearDown() override {
        platform::setHost(nullptr);
        // Clears any allocation limit a test has set, so it cannot affect the next test.
        setAllocationLimitForTesting(0);
    }

    // A stereo source as the processing driver leaves it before the pipeline: plan 1, the
    // output parameters defaulting to the source's, little-endian WAV output.
    void source(unsigned sampleBytes, int order, const Bytes& stored, double rate = 44100.0) {
        AudioFile& j = *job_;
        j.srcChannels = 2;
        j.srcSampleBytes = sampleBytes;
        j.srcSampleBits = sampleBytes * 8;
        j.srcEndianessData = order;
        // Two channels of sampleBytes each; for example, 16 stored bytes at 2 bytes per sample
        // give 4 frames.
        j.srcFrames = static_cast<uint32_t>(stored.size() / (2 * sampleBytes));
        j.srcFrameRate = rate;
        j.upsampleType = 1;
        // The output parameters copy the source's, so nothing changes unless a test overrides them
        // after calling source().
        j.dstFrames = j.srcFrames;
        j.dstFrameRate = j.srcFrameRate;
        j.dstSampleBits = j.srcSampleBits;
        j.dstSampleBytes = sampleBytes;
        j.dstChannels_1 = j.dstChannels_2 = j.dstChannelsData = 2;
        j.dstChannelsStart = 0;
        j.dstEndianessData = kLittleEndian;
        j.filterType_1 = j.filterType_2 = kTypeNO;
        CreateSrcAudioData(j, stored.data(), stored.size());
    }

    // 16-bit source samples as stored little-endian.
    static Bytes le16(const std::vector<int>& values) {
        Bytes b;
        for (int v : values) {
            // The uint8_t cast keeps the low eight bits, so -2 is stored as {0xFE, 0xFF}.
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        }
        return b;
    }
    // The output as the writer packs it from the converted audio.
    Bytes packed() const {
        const AudioFile& j = *job_;
        // One output sample per frame and data channel, at the output width, which is exactly what
        // PackOutputFrames fills.
        Bytes out(size_t{j.dstFrames} * j.dstChannelsData * j.dstSampleBytes);
        PackOutputFrames(*job_, 0, j.dstFrames, out.data());
        return out;
    }
    static std::vector<int> decodeLe(const Bytes& data, unsigned sampleBytes) {
        std::vector<int> out;
        for (size_t i = 0; i + sampleBytes <= data.size(); i += sampleBytes) {
            uint32_t u = 0;
            for (unsigned b = 0; b < sampleBytes; ++b) u |= uint32_t{data[i + b]} << (8 * b);
            const unsigned unused = 32 - 8 * sampleBytes;
            // Shifting left puts the sample's top bit at bit 31, and the arithmetic shift back
            // sign-extends it. For example, 3 bytes {0x00, 0x00, 0x80} give 0x800000, then
            // 0x80000000, then -8388608.
            out.push_back(static_cast<int32_t>(u << unused) >> unused);
        }
        return out;
    }

    // Held through a pointer so that DitherOnlyWithAnEnhancement can replace the record between
    // runs.
    std::unique_ptr<AudioFile> job_ = std::make_unique<AudioFile>("/tmp/side-a.wav", false, false);
    WatchingHost host_;
};

TEST_F(PipelineTest, BigEndianSourceComesOutAsTheSameLittleEndianSamples) {
    const std::vector<int> values = {-2, 1, -32768, 32767, 0, -1, 1000, -1000};
    Bytes stored;
    for (int v : values) {
        // Big-endian, so the high byte is stored first.
        stored.push_back(static_cast<uint8_t>(v >> 8));
        stored.push_back(static_cast<uint8_t>(v));
    }
    source(2, kBigEndian, stored);
    ProcessAudioData(*job_);

    EXPECT_EQ(job_->error.load(), 0);
    EXPECT_EQ(job_->warning.load(), 0);
    // With the same width and no enhancement, every sample value passes through unchanged; only
    // the byte order flips.
    EXPECT_EQ(decodeLe(packed(), 2), values);
    EXPECT_EQ(packed().size(), stored.size());
    // The source bytes are released once the pipeline has finished with them.
    EXPECT_TRUE(job_->srcAudioData.empty());
    EXPECT_TRUE(onlyTheOutputHeld(*job_));
    // The pipeline never holds more than two of its full-length double buffers at the same time.
    EXPECT_LE(host_.mostBuffers, 2u);
    const std::vector<std::string> stages = {"Converting to double precision...", "Clipping management...",
                                             "Converting to 16-bit..."};
    for (const auto& s : stages)
        EXPECT_NE(std::find(host_.states.begin(), host_.states.end(), s), host_.states.end()) << s;
}

TEST_F(PipelineTest, SixteenBitSourceScalesToTwentyFourBitOutput) {
    source(2, kLittleEndian, le16({1000, -1000, -32768, 32767}));
    job_->dstSampleBits = 24;
    job_->dstSampleBytes = 3;
    ProcessAudioData(*job_);

    EXPECT_EQ(job_->error.load(), 0);
    // Going from 16 to 24 bits multiplies by 2^8: 1000 becomes 256000, and 32767 becomes 8388352,
    // not full scale.
    EXPECT_EQ(decodeLe(packed(), 3), (std::vector<int>{256000, -256000, -8388608, 8388352}));
    EXPECT_EQ(job_->text(Column::sampleSizeBits), "16 > 24");
    EXPECT_TRUE(onlyTheOutputHeld(*job_));
}

TEST_F(PipelineTest, FourByteSamplesForFlacOutput) {
    // The two 24-bit samples are -8388608 and 8388607.
    source(3, kLittleEndian, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F});
    job_->dstSampleBytes = 4;
    job_->dstEndianessData = kBigEndian;
    ProcessAudioData(*job_);

    ASSERT_EQ(job_->error.load(), 0);
    // The values are kept whole in four bytes, not scaled to 32 bits: -8388608 packs as 0xFF800000
    // and 8388607 as 0x007FFFFF, big-endian.
    EXPECT_EQ(packed(), (Bytes{0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF}));
}

// Dither moves a steady 24-bit level by at most one step, and only when it applies.
TEST_F(PipelineTest, DitherOnlyWithAnEnhancement) {
    for (uint64_t type1 : {kTypeNO, kTypeHR}) {
        // Each run gets a fresh record, and the host is pointed at it again.
        job_ = std::make_unique<AudioFile>("/tmp/side-a.wav", false, false);
        host_.job = job_.get();
        Bytes stored;
        // The bytes 0xE8, 0x03, 0x00 are 1000 as a little-endian 24-bit value.
        for (int i = 0; i < 4096; ++i) stored.insert(stored.end(), {0xE8, 0x03, 0x00});  // 1000
        source(3, kLittleEndian, stored, 96000.0);  // Hi-Res changes neither rate nor word length here
        job_->filterType_1 = type1;
        job_->ditherType = 1;
        ProcessAudioData(*job_);

        ASSERT_EQ(job_->error.load(), 0) << displayName(type1);
        const auto out = decodeLe(packed(), 3);
        ASSERT_EQ(out.size(), 4096u);
        // moved counts every sample that changed; far counts those that moved by more than one
        // step.
        const auto moved = std::count_if(out.begin(), out.end(), [](int v) { return v != 1000; });
        const auto far = std::count_if(out.begin(), out.end(), [](int v) { return std::abs(v - 1000) > 1; });
        EXPECT_EQ(far, 0) << displayName(type1);
        if (type1 == kTypeNO) {
            EXPECT_EQ(moved, 0);
        } else {
            EXPECT_GT(moved, 500);  // a quarter of the samples, about 1000, move by one step
        }
    }
}

TEST_F(PipelineTest, StopHalfWayFreesEveryBufferAndLeavesNoOutput) {
    // 2000 equal values give 1000 stereo frames at 96 kHz.
    source(2, kLittleEndian, le16(std::vector<int>(2000, 7)), 96000.0);
    job_->filterType_1 = kTypeHR;
    job_->dstSampleBits = 24;  // Hi-Res output
    job_->dstSampleBytes = 3;
    host_.cancelAtState = "Adding dither noise...";
    ProcessAudioData(*job_);

    EXPECT_EQ(job_->error.load(), kErrorCancelled);
    EXPECT_TRUE(job_->srcAudioData.empty());
    EXPECT_FALSE(anyDoubleBuffer(*job_));
    EXPECT_LE(host_.mostBuffers, 2u);
    // A stop at the dither stage means no later stage, such as clipping management, ever starts.
    EXPECT_EQ(std::find(host_.states.begin(), host_.states.end(), "Clipping management..."),
              host_.states.end());
}

TEST_F(PipelineTest, StopBeforePackingLeavesNothingToWrite) {
    source(2, kLittleEndian, le16(std::vector<int>(2000, 7)));
    // This stops the run at the stage that would pack the converted audio.
    host_.cancelAtState = "Converting to 16-bit...";
    ProcessAudioData(*job_);

    EXPECT_EQ(job_->error.load(), kErrorCancelled);
    EXPECT_FALSE(anyDoubleBuffer(*job_));
}

TEST_F(PipelineTest, AllocationFailureReportsAndFreesTheSource) {
    source(2, kLittleEndian, le16(std::vector<int>(2000, 7)));
    setAllocationLimitForTesting(1000);  // the source bytes are in; no double buffer fits
    platform::ScopedMemoryLog log;
    ProcessAudioData(*job_);

    // The failed allocation is reported as kErrorMemory and logged, and the source bytes that were
    // already held are freed as well.
    EXPECT_EQ(job_->error.load(), kErrorMemory);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<ERROR> Memory allocation"), lines.end());
    EXPECT_TRUE(job_->srcAudioData.empty());
    EXPECT_FALSE(anyDoubleBuffer(*job_));
}

}  // namespace
}  // namespace quiramo
